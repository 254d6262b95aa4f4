export { Sidebar, toggleTradeAsset, type SidebarProps } from './Sidebar';
export { SettingsPopup, saveSettings, settingsSlots } from './SettingsPopup';
