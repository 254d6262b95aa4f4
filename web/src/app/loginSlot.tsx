// Where the root mounts the login dialog and the register road behind it: the legal agreements,
// then the credentials form. The road keeps the window mode that was in force when it began and
// puts it back when it ends.
import { useEffect, useRef, useState } from 'react';
import { CredentialsForm, LoginDialog } from '../accounts';
import { invoke } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { LegalAgreementsModal } from './LegalAgreementsModal';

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
  const legalOpen = useAppStore((s) => s.isLegalSequenceOpen);
  const credentialsOpen = useAppStore((s) => s.isCredentialsOpen);
  const warning = useAppStore((s) => s.loginWarning);
  const [redirectedFromLogin, setRedirectedFromLogin] = useState(false);
  const rememberedMode = useRef<boolean | null>(null);

  const remember = (): void => {
    if (rememberedMode.current !== null) return;
    rememberedMode.current = useAppStore.getState().vdsModeEnabled;
    console.log('📍 Credentials/Legal form açıldı, açıldığı VDS modu kaydedildi:', rememberedMode.current);
  };
  const restore = (): boolean => {
    const mode = rememberedMode.current ?? useAppStore.getState().vdsModeEnabled;
    rememberedMode.current = null;
    useAppStore.getState().setVdsModeEnabled(mode);
    invoke('apply_vds_window_mode', { enabled: mode }).catch(() => undefined);
    return mode;
  };

  useEffect(() => {
    if (legalOpen || credentialsOpen) remember();
  }, [legalOpen, credentialsOpen]);

  const store = useAppStore.getState;
  return (
    <>
      <LoginDialog
        open={open && !credentialsOpen && !legalOpen}
        onLoggedIn={onLoggedIn}
        onClose={() => {
          store().setLoginWarning(null);
          onClose?.();
        }}
        warningMessage={warning ?? undefined}
        onClearWarning={() => store().setLoginWarning(null)}
        onOpenCredentials={() => {
          remember();
          store().setLoginOpen(false);
          setRedirectedFromLogin(true);
          store().setLegalSequenceOpen(true);
          console.log('🔄 Login → Legal Sequence (Register Flow) başlatıldı');
        }}
      />
      <LegalAgreementsModal
        isOpen={legalOpen}
        onComplete={() => {
          store().setLegalSequenceOpen(false);
          store().setCredentialsOpen(true);
          console.log('✅ Legal Sequence Completed. Opening Credentials Form.');
        }}
        onClose={() => {
          store().setLegalSequenceOpen(false);
          restore();
          store().setLoginOpen(true);
        }}
      />
      <CredentialsForm
        isOpen={credentialsOpen}
        onClose={() => {
          store().setCredentialsOpen(false);
          setRedirectedFromLogin(false);
          const mode = restore();
          console.log('🔒 CredentialsForm kapatıldı - Mod korundu: ' + (mode ? 'VDS' : 'Normal'));
        }}
        redirectedFromLogin={redirectedFromLogin}
        onReturnToLogin={() => {
          store().setCredentialsOpen(false);
          setRedirectedFromLogin(false);
          const mode = restore();
          console.log('🔄 Login formuna geri dönüldü - Mod korundu: ' + (mode ? 'VDS' : 'Normal'));
          store().setLoginOpen(true);
        }}
      />
    </>
  );
}
