// The account pages of the web part: the login dialog, the credentials and profile form, the
// session token holder and the desktop logout.
export { LoginDialog, CONFLICT_TEXTS, type LoginDialogProps } from './LoginDialog';
export {
  CredentialsForm,
  validateUserForm,
  generateUserCode,
  SECRET_MASK,
  type CredentialsFormProps,
} from './CredentialsForm';
export { tokenHolder, restoreToken, purgeLegacyToken, endSession, LEGACY_TOKEN_KEY } from './tokenHolder';
export { desktopLogout, logoutSlots, type LogoutServices } from './desktopLogout';
export { loginFlowSlots, submitLogin, type LoginServices, type LoginUser, type LoginOutcome } from './loginFlow';
