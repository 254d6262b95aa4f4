export { DesktopHeader, reconnectMarketStream } from './DesktopHeader';
export { HeaderToolbar, type HeaderToolbarProps } from './HeaderToolbar';
export { LanguageSelector } from './LanguageSelector';
export { TimeLabel } from './TimeLabel';
