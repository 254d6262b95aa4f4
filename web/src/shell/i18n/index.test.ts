import { afterEach, describe, expect, it } from 'vitest';
import {
  FLAG_ISO_MAPPING,
  FLAG_MAPPING,
  LANGUAGES,
  getLanguage,
  localizeUpdateError,
  setLanguage,
  t,
  translations,
} from './index';

afterEach(() => {
  window.localStorage.clear();
});

describe('t', () => {
  it.each([
    ['delete_order', 'TR', 'SİL'],
    ['delete_order', 'EN', 'DELETE'],
    ['delete_order', 'RU', 'УДАЛИТЬ'],
    ['delete_order', 'ZN', '删除'],
    // Only the exact upper-case codes name a language; anything else reads English.
    ['delete_order', 'tr', 'DELETE'],
    ['delete_order', 'DE', 'DELETE'],
    ['delete_order', 'ZH', 'DELETE'],
    ['delete_order', undefined, 'DELETE'],
    ['no_such_key_anywhere', 'TR', 'no_such_key_anywhere'],
    ['', 'EN', ''],
  ])('%s in %s gives %j', (key, language, expected) => {
    expect(t(key, language)).toBe(expected);
  });

  it.each(['__proto__', 'constructor', 'prototype', 'toString', 'hasOwnProperty', 'valueOf'])(
    'the inherited name %s resolves only to itself',
    (key) => {
      for (const language of [...LANGUAGES, undefined]) expect(t(key, language)).toBe(key);
    },
  );

  it('returns texts with their placeholders untouched', () => {
    expect(t('err_download_status', 'EN')).toBe('Download failed (Status: {0})');
  });

  it('fills a record message by replacing each first placeholder with its looked-up parameter', () => {
    const fill = (key: string, params: string[], language: string): string =>
      params.reduce((text, param, i) => text.replace(`{${i}}`, () => t(param, language)), t(key, language));
    expect(fill('onchain_alert_gas_high_msg', ['62', '50'], 'EN')).toBe(
      'Ethereum gas fee reached 62 Gwei! Network congestion is high, transaction costs are rising. Limit: 50 Gwei.',
    );
    expect(fill('onchain_alert_hyper_whale_msg', ['BTC', '500', 'BTC', '34.3', 'onchain_flow_inflow'], 'TR')).toBe(
      `BTC: 500 BTC (34.3$M USD) transfer edildi! ${t('onchain_flow_inflow', 'TR')}`,
    );
  });

  it('keeps a frozen table', () => {
    expect(Object.isFrozen(translations)).toBe(true);
    expect(Object.isFrozen(translations.delete_order)).toBe(true);
  });
});

describe('languages and flags', () => {
  it('lists the four codes in order with their flags', () => {
    expect(LANGUAGES).toEqual(['TR', 'EN', 'RU', 'ZN']);
    expect(FLAG_MAPPING).toEqual({ TR: '🇹🇷', EN: '🇬🇧', RU: '🇷🇺', ZN: '🇨🇳' });
    expect(FLAG_ISO_MAPPING).toEqual({ TR: 'tr', EN: 'gb', RU: 'ru', ZN: 'cn' });
  });
});

describe('getLanguage and setLanguage', () => {
  it.each([
    [null, 'EN'],
    ['', 'EN'],
    ['ZH', 'EN'],
    ['tr', 'EN'],
    [' RU', 'EN'],
    ['TR', 'TR'],
    ['EN', 'EN'],
    ['RU', 'RU'],
    ['ZN', 'ZN'],
  ])('stored %j reads as %s', (stored, expected) => {
    if (stored !== null) window.localStorage.setItem('norvane_lang', stored);
    expect(getLanguage()).toBe(expected);
  });

  it('reads the stored code afresh on every call', () => {
    window.localStorage.setItem('norvane_lang', 'RU');
    expect(getLanguage()).toBe('RU');
    window.localStorage.setItem('norvane_lang', 'ZN');
    expect(getLanguage()).toBe('ZN');
  });

  it('stores any code unchanged and touches no per-user key', () => {
    window.localStorage.setItem('user_language', 'TR');
    setLanguage('XX');
    expect(window.localStorage.getItem('norvane_lang')).toBe('XX');
    expect(getLanguage()).toBe('EN');
    setLanguage('TR');
    expect(getLanguage()).toBe('TR');
    expect(window.localStorage.getItem('user_language')).toBe('TR');
  });
});

describe('localizeUpdateError', () => {
  it.each([
    ['Failed to spawn installer: os error 5', 'TR', 'Yükleyici başlatılamadı: os error 5'],
    ['Failed to create local file: x', 'RU', 'Не удалось создать локальный файл: x'],
    ['Failed to download file: timeout', 'ZN', '文件下载失败: timeout'],
    ['Failed to read response bytes: eof', 'EN', 'Failed to read download bytes: eof'],
    ['Failed to save download to disk: full', 'TR', 'Diske kaydedilemedi: full'],
    ['Failed to open DMG: bad image', 'RU', 'Не удалось открыть DMG: bad image'],
  ])('replaces the phrase of %j in %s', (message, language, expected) => {
    expect(localizeUpdateError(message, language)).toBe(expected);
  });

  it('turns a download status into the status text of the language', () => {
    expect(localizeUpdateError('Download failed with status: 404 Not Found', 'TR')).toBe(
      'İndirme hatası (Durum kodu: 404)',
    );
    expect(localizeUpdateError('Download failed with status:503', 'EN')).toBe('Download failed (Status: 503)');
  });

  it('leaves a status message without colon or digits unchanged and tries no later phrase', () => {
    expect(localizeUpdateError('Download failed with status 404 Not Found', 'TR')).toBe(
      'Download failed with status 404 Not Found',
    );
    expect(localizeUpdateError('Download failed with status: none; Failed to open DMG', 'EN')).toBe(
      'Download failed with status: none; Failed to open DMG',
    );
  });

  it('handles only the first phrase in order', () => {
    expect(localizeUpdateError('Failed to save download to disk after Failed to download file', 'EN')).toBe(
      'Failed to save download to disk after Failed to download file'.replace('Failed to download file', () =>
        t('err_download_file', 'EN'),
      ),
    );
    expect(localizeUpdateError('Failed to download file; Failed to save download to disk', 'TR')).toBe(
      'Dosya indirilemedi; Failed to save download to disk',
    );
  });

  it.each([
    ['Dosya başka bir işlem tarafından kullanıldığından bu işlem dosyaya erişemiyor', 'err_os_sharing_violation'],
    ['The process cannot access the file because it is being used by another process', 'err_os_sharing_violation'],
    ['Erişim engellendi', 'err_os_access_denied'],
    ['Access is denied', 'err_os_access_denied'],
    ['Sistem belirtilen dosyayı bulamıyor', 'err_os_not_found'],
    ['The system cannot find the file specified', 'err_os_not_found'],
  ])('replaces the operating-system message %j', (osText, key) => {
    for (const language of LANGUAGES) {
      expect(localizeUpdateError(`x (${osText}.)`, language)).toBe(`x (${t(key, language)}.)`);
    }
  });

  it('localises both the updater phrase and the operating-system message', () => {
    expect(localizeUpdateError('Failed to save download to disk: Erişim engellendi. (os error 5)', 'EN')).toBe(
      'Failed to save to disk: Access denied. (os error 5)',
    );
    expect(localizeUpdateError('Access is denied', 'EN')).toBe('Access denied');
  });

  it('returns empty, absent and unknown messages unchanged', () => {
    expect(localizeUpdateError('', 'TR')).toBe('');
    expect(localizeUpdateError(undefined, 'TR')).toBeUndefined();
    expect(localizeUpdateError(null, 'TR')).toBeNull();
    expect(localizeUpdateError('Something else went wrong', 'RU')).toBe('Something else went wrong');
  });
});
