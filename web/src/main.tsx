import '@fontsource/inter/300.css';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/inter/700.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/500.css';
import '@fontsource/jetbrains-mono/600.css';
import './shell/styles/theme.css';
import { desktopLogout, restoreToken, tokenHolder } from './accounts';
import { App, wireAppServices } from './app';
import { configureAccountSlot } from './app/accountSlot';
import { bootApplication } from './boot/boot';

wireAppServices();
configureAccountSlot({ sessionToken: () => tokenHolder.get(), accountLogout: () => desktopLogout() });
void restoreToken().catch((error: unknown) => console.warn('Session token restore failed:', error));
bootApplication(App);
