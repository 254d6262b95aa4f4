export { Sidebar, toggleTradeAsset, type SidebarProps } from './Sidebar';
export { SettingsPopup, configureSettingsServices, saveSettings } from './SettingsPopup';
