// Where the root mounts the login dialog, and the credentials form the dialog opens.
import { useState } from 'react';
import { CredentialsForm, LoginDialog } from '../accounts';

export interface LoginSlotUser {
  userCode: string;
  userName: string;
}

export interface LoginSlotProps {
  open: boolean;
  onLoggedIn: (user: LoginSlotUser) => void;
  onClose?: () => void;
}

export function LoginSlot({ open, onLoggedIn, onClose }: LoginSlotProps) {
  const [credentialsOpen, setCredentialsOpen] = useState(false);
  return (
    <>
      <LoginDialog
        open={open && !credentialsOpen}
        onLoggedIn={onLoggedIn}
        onClose={onClose}
        onOpenCredentials={() => setCredentialsOpen(true)}
      />
      <CredentialsForm
        isOpen={credentialsOpen}
        onClose={() => setCredentialsOpen(false)}
        redirectedFromLogin={open}
        onReturnToLogin={() => setCredentialsOpen(false)}
      />
    </>
  );
}
