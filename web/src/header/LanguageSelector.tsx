// The flag button showing the current language and the dialog in which one of the four
// languages is chosen. The choice is stored first and then handed to the host.
import { useState } from 'react';
import { createPortal } from 'react-dom';
import { FLAG_ISO_MAPPING, FLAG_MAPPING, LANGUAGES, setLanguage, type Language } from '../shell/i18n';

export const LANGUAGE_NAMES: Readonly<Record<Language, string>> = {
  TR: 'Türkçe',
  EN: 'English',
  RU: 'Русский',
  ZN: '中文',
};

const TITLES: Readonly<Record<string, string>> = { TR: 'Dil Seçimi', RU: 'Выбор языка', ZN: '选择语言' };

const hasOwn = (o: object, k: string): boolean => Object.prototype.hasOwnProperty.call(o, k);

/** The flag image service's base; empty (the default) shows the emoji flags only. */
export function flagBaseUrl(): string {
  const configured = (import.meta.env.VITE_NORVANE_FLAG_BASE_URL as string | undefined) ?? '';
  const base = configured.trim().replace(/\/+$/, '');
  if (base === '') return '';
  try {
    const url = new URL(base);
    return url.protocol === 'https:' || url.protocol === 'http:' ? base : '';
  } catch {
    return '';
  }
}

export function flagImageUrl(code: string, base = flagBaseUrl()): string | null {
  const upper = code.toUpperCase();
  if (base === '' || code === '' || !hasOwn(FLAG_ISO_MAPPING, upper)) return null;
  return `${base}/w40/${FLAG_ISO_MAPPING[upper as Language]}.png`;
}

function flagEmoji(code: string): string {
  const upper = code.toUpperCase();
  return hasOwn(FLAG_MAPPING, upper) ? FLAG_MAPPING[upper as Language] : '🌐';
}

export interface LanguageSelectorProps {
  currentLang: string;
  onLangChange: (code: Language) => void;
  disabled?: boolean;
}

export function LanguageSelector({ currentLang, onLangChange, disabled = false }: LanguageSelectorProps) {
  const [open, setOpen] = useState(false);
  const [imageFailed, setImageFailed] = useState(false);
  const image = imageFailed ? null : flagImageUrl(currentLang);
  const name = hasOwn(LANGUAGE_NAMES, currentLang) ? LANGUAGE_NAMES[currentLang as Language] : currentLang;
  const title = hasOwn(TITLES, currentLang) ? TITLES[currentLang] : 'Select Language';

  const choose = (code: Language): void => {
    if (disabled) return;
    setLanguage(code);
    onLangChange(code);
    setOpen(false);
    setImageFailed(false);
  };

  const options = [...LANGUAGES].sort();
  return (
    <div className="language-selector-container">
      <button
        type="button"
        className={`language-flag-btn${disabled ? ' disabled' : ''}`}
        disabled={disabled}
        title={disabled ? undefined : name}
        onClick={() => !disabled && setOpen(true)}
      >
        {image ? (
          <img className="flag-icon" src={image} alt={currentLang} draggable={false} onError={() => setImageFailed(true)} />
        ) : (
          <span className="flag-emoji">{flagEmoji(currentLang)}</span>
        )}
      </button>
      {open &&
        createPortal(
          <div className="language-modal-overlay" onClick={() => setOpen(false)}>
            <div className="language-modal-content" onClick={(e) => e.stopPropagation()}>
              <div className="language-modal-header">
                <span className="language-modal-title">{title}</span>
                <button type="button" className="language-modal-close-btn" onClick={() => setOpen(false)}>
                  ✕
                </button>
              </div>
              <div className="language-modal-body">
                {options.map((code) => {
                  const flag = flagImageUrl(code);
                  const active = code === currentLang;
                  return (
                    <button
                      key={code}
                      type="button"
                      className={`language-modal-option${active ? ' active' : ''}`}
                      data-code={code}
                      onClick={() => choose(code)}
                    >
                      {flag ? (
                        <img
                          className="language-modal-flag-icon"
                          src={flag}
                          alt={code}
                          onError={(e) => {
                            e.currentTarget.style.display = 'none';
                          }}
                        />
                      ) : (
                        <span className="language-modal-flag-emoji">{flagEmoji(code)}</span>
                      )}
                      <span className="language-modal-option-code">{code}</span>
                      <span className="language-modal-option-name">{LANGUAGE_NAMES[code]}</span>
                      {active && <span className="language-modal-check">✓</span>}
                    </button>
                  );
                })}
              </div>
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}
