// Where the root mounts the login dialog. Until the dialog is there it shows a plain notice
// in its place, so the start-up road still ends somewhere visible.

export interface LoginSlotUser {
  userCode: string;
  userName: string;
}

export interface LoginSlotProps {
  open: boolean;
  onLoggedIn: (user: LoginSlotUser) => void;
  onClose?: () => void;
}

export function LoginSlot({ open }: LoginSlotProps) {
  if (!open) return null;
  return (
    <div className="login-slot-overlay" role="dialog" aria-label="Login">
      <div className="login-slot-card">
        <h2>NORVANE</h2>
        <p>Login</p>
      </div>
    </div>
  );
}
