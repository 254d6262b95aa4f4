// Outside pages (news links) open in the program's reader window, in the interface language.
import { guardedInvoke } from '../exchange-guards';
import { useAppStore } from '../shell/store';

export async function openInAppBrowser(url: string, title: string): Promise<void> {
  const language = useAppStore.getState().settings.language || 'EN';
  await guardedInvoke('open_in_app_browser', { url, title, language });
}
