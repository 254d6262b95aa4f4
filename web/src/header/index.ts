export { DesktopHeader, headerSlots, reconnectMarketStream, type HeaderServices } from './DesktopHeader';
export { HeaderToolbar, type HeaderToolbarProps } from './HeaderToolbar';
export { LanguageSelector } from './LanguageSelector';
export { TimeLabel } from './TimeLabel';
