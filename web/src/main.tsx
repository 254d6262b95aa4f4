import '@fontsource/inter/300.css';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/inter/700.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/500.css';
import '@fontsource/jetbrains-mono/600.css';
import './shell/styles/theme.css';
import { restoreToken } from './accounts';
import { App, composeWebApp } from './app';
import { bootApplication } from './boot/boot';
import { installFilledOrdersRefresh } from './history/filledOrdersRefresh';
import { installScreenshotMailer } from './history/screenshotMailer';

if (bootApplication(App, composeWebApp)) {
  void restoreToken().catch((error: unknown) => console.warn('Session token restore failed:', error));
  installFilledOrdersRefresh();
  installScreenshotMailer();
}
