// Request guards of the web part. Exchange calls go through guardedInvoke. The
// de-duplicator and the stream checker are separate chunks: reach them through
// loadRequestDeduplicator / loadStreamChecker / shouldBypassRestCallsAsync here, never by a static import.
export { guardedInvoke, loadRequestDeduplicator, loadStreamChecker, shouldBypassRestCallsAsync } from './guardedInvoke';
export type { GuardedInvokeOptions } from './guardedInvoke';
export { accountStreamChanged, forgetTradeReads, TradeReadCache } from './tradeReads';
export {
  ACCOUNT_CHANGING_COMMANDS,
  isAccountChangingCommand,
  isPaperModeRefusal,
  PAPER_MODE_KEY,
  PaperModeRefusal,
  paperModeState,
  passPaperGate,
} from './paperGate';
export type { AccountCommand } from './paperGate';
export { apiRateLimiter, ApiRateLimiter, isPriorityCommand } from './rateLimiter';
export type { RateLimiterStats } from './rateLimiter';
export { checkBanBeforeApiCall, getBanStatus, notifyBanDetected } from './banGuard';
export type { BanStatus } from './banGuard';
export { ApiTrafficCoordinator } from './trafficCoordinator';
export { UserPriorityManager } from './userPriority';
export { executeWithRetry, ApiRetryExecutor, apiRetryExecutor, isBanRefusal, isNotSent, NOT_SENT_TEXT } from './retry';
export type { RetryConfig } from './retry';
export {
  isIpRestrictionError,
  extractRequestIp,
  handleIpRestriction,
  IP_RESTRICTION_EVENT,
  WINDOW_EVENT_SOURCE,
} from './ipRestriction';
export type { IpRestrictionEventDetail } from './ipRestriction';
