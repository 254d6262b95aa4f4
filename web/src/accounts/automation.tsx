// The login dialog mounted on its own over the page, for the end-to-end runs before the
// application root hosts it.
import { createRoot } from 'react-dom/client';
import { LoginDialog } from './LoginDialog';

export function mountAccountsForAutomation(): Promise<{ userCode: string; userName: string }> {
  const host = document.createElement('div');
  host.id = 'accounts-automation-root';
  document.body.appendChild(host);
  const root = createRoot(host);
  return new Promise((resolve) => {
    root.render(
      <LoginDialog
        open
        onLoggedIn={(user) => {
          root.unmount();
          host.remove();
          resolve(user);
        }}
      />,
    );
  });
}
