// The four-language dictionary of the web part. Lookups never fail: an unknown key comes
// back as itself, an unknown language as English. Placeholders ("{0}" .. "{4}") are left
// in the texts; callers fill them.

import { TABLE } from './table';
import type { Language, TranslationEntry } from './types';

export type { Language, TranslationEntry } from './types';

export const LANGUAGES: readonly Language[] = Object.freeze(['TR', 'EN', 'RU', 'ZN'] as const);

export const FLAG_MAPPING: Readonly<Record<Language, string>> = Object.freeze({
  TR: '🇹🇷',
  EN: '🇬🇧',
  RU: '🇷🇺',
  ZN: '🇨🇳',
});

// Country codes of the flag images; English shows the flag of the United Kingdom.
export const FLAG_ISO_MAPPING: Readonly<Record<Language, string>> = Object.freeze({
  TR: 'tr',
  EN: 'gb',
  RU: 'ru',
  ZN: 'cn',
});

const LANGUAGE_STORAGE_KEY = 'norvane_lang';

for (const entry of Object.values(TABLE)) Object.freeze(entry);

export const translations: Readonly<Record<string, Readonly<TranslationEntry>>> = Object.freeze(TABLE);

const hasOwn = Object.prototype.hasOwnProperty;

function isLanguage(value: unknown): value is Language {
  return value === 'TR' || value === 'EN' || value === 'RU' || value === 'ZN';
}

export function t(key: string, language?: string): string {
  if (key === '__proto__' || key === 'constructor' || key === 'prototype') return key;
  // Inherited members ("toString", "hasOwnProperty") are no entries.
  if (!hasOwn.call(translations, key)) return key;
  const entry = translations[key];
  if (isLanguage(language)) {
    const text = entry[language];
    if (text) return text;
  }
  return entry.EN || key;
}

// Read afresh on every call: another window or a remote language change may have written it.
export function getLanguage(): Language {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    stored = null;
  }
  return isLanguage(stored) ? stored : 'EN';
}

// Stores the code as given; getLanguage answers "EN" for anything but the four codes.
// The store, the native side and the per-user language keys are the caller's business.
export function setLanguage(code: string): void {
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
  } catch (error) {
    console.warn('Language could not be stored:', error);
  }
}

// Replaces the first occurrence of `search` with `replacement` taken literally
// (String.prototype.replace would read "$&" and the like in a translated text).
function replaceFirst(text: string, search: string, replacement: string): string {
  const at = text.indexOf(search);
  if (at < 0) return text;
  return text.slice(0, at) + replacement + text.slice(at + search.length);
}

const UPDATER_PHRASES: ReadonlyArray<readonly [string, string]> = [
  ['Failed to spawn installer', 'err_spawn_installer'],
  ['Failed to create local file', 'err_create_file'],
  ['Failed to download file', 'err_download_file'],
  ['Download failed with status', 'err_download_status'],
  ['Failed to read response bytes', 'err_read_bytes'],
  ['Failed to save download to disk', 'err_save_disk'],
  ['Failed to open DMG', 'err_open_dmg'],
];

const DOWNLOAD_STATUS = /Download failed with status:\s*(\d+)/;

// Operating-system messages in the Turkish and the English wording of the installer's host.
const OS_MESSAGES: ReadonlyArray<readonly [string, string, string]> = [
  [
    'Dosya başka bir işlem tarafından kullanıldığından bu işlem dosyaya erişemiyor',
    'The process cannot access the file because it is being used by another process',
    'err_os_sharing_violation',
  ],
  ['Erişim engellendi', 'Access is denied', 'err_os_access_denied'],
  ['Sistem belirtilen dosyayı bulamıyor', 'The system cannot find the file specified', 'err_os_not_found'],
];

function localizeUpdaterPhrase(message: string, language: string | undefined): string {
  for (const [phrase, key] of UPDATER_PHRASES) {
    if (!message.includes(phrase)) continue;
    if (key === 'err_download_status') {
      const match = DOWNLOAD_STATUS.exec(message);
      return match ? replaceFirst(t(key, language), '{0}', match[1]) : message;
    }
    return replaceFirst(message, phrase, t(key, language));
  }
  return message;
}

// Rewrites the updater's English error text into the language; the cause behind a known
// phrase stays as it was. A message without known phrases comes back unchanged.
export function localizeUpdateError(message: string, language?: string): string;
export function localizeUpdateError(
  message: string | null | undefined,
  language?: string,
): string | null | undefined;
export function localizeUpdateError(
  message: string | null | undefined,
  language?: string,
): string | null | undefined {
  if (typeof message !== 'string' || message === '') return message;
  let result = localizeUpdaterPhrase(message, language);
  for (const [turkish, english, key] of OS_MESSAGES) {
    const text = t(key, language);
    result = replaceFirst(result, turkish, text);
    result = replaceFirst(result, english, text);
  }
  return result;
}
