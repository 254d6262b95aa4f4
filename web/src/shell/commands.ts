// Which road each native command takes from the web part. Commands of the subsystems that
// reach the exchange go only through `guardedInvoke` (exchange-guards), which waits at the
// weight limiter and the ban gate; every other command goes through the bridge's `invoke`.
// The names and argument types come from the native command table (commands.generated.ts).
import { COMMAND_OWNERS, type CommandArgMap, type CommandName } from './commands.generated';

export { COMMAND_OWNERS };
export type { CommandArgMap, CommandName };
export type { BinanceCredentialsArg, GridBotParamsArg, OrderRefArg, TokenDataArg, TradeSelectionArg } from './commandArgTypes';

/** Owners whose commands reach the exchange, and so must pass the request guards. */
export const GUARDED_OWNERS = ['exchange_access', 'streams', 'orders', 'trading', 'market_data', 'history'] as const;

/**
 * The commands the web part sends without the request guards, each with why. This is the
 * one list: a command of a guarded owner is invoked directly only when it is named here.
 */
export const UNGUARDED_COMMANDS = {
  set_backend_ban_until:
    'mirrors the web part’s ban end to the native side; the ban gate would hold it back exactly while a ban is on',
  enable_wake_lock: 'keeps the desktop awake; no exchange traffic, and it must work during a ban',
  disable_wake_lock: 'lets the desktop sleep again; no exchange traffic, and it must work during a ban',
  disconnect_binance_websocket: 'stops the market stream; a stop must never wait at the limiter or the ban gate',
  stop_account_websocket: 'stops the account stream; a stop must never wait at the limiter or the ban gate',
  fetch_url:
    'reads an outside page (news, coin information), never the exchange; each family keeps a cap of its own (requestCap) and reads on during an exchange ban',
  disconnect_mini_ticker_stream:
    'stops the whole-market mini-ticker stream; a stop must never wait at the limiter or the ban gate',
} as const satisfies Partial<Record<CommandName, string>>;

type Owner<C extends CommandName> = (typeof COMMAND_OWNERS)[C];
type GuardedOwner = (typeof GUARDED_OWNERS)[number];
export type UnguardedCommand = keyof typeof UNGUARDED_COMMANDS;

/** Commands that reach the exchange: `guardedInvoke` only. */
export type ExchangeCommand = Exclude<
  { [C in CommandName]: Owner<C> extends GuardedOwner ? C : never }[CommandName],
  UnguardedCommand
>;

/** Commands the bridge's `invoke` takes. */
export type DirectCommand = Exclude<CommandName, ExchangeCommand>;

/** Answers the web part reads; a command not listed answers `unknown` for its caller to check. */
export interface CommandAnswerMap {
  check_is_first_run: boolean;
  run_first_run_setup: unknown[];
  enable_wake_lock: boolean;
  disable_wake_lock: boolean;
  show_main_window: unknown;
  maximize_window: unknown;
  close_splash_window: unknown;
  set_backend_ban_until: unknown;
}

export type CommandAnswer<C extends CommandName> = C extends keyof CommandAnswerMap ? CommandAnswerMap[C] : unknown;

/** The argument parameter: optional when the command needs no key. */
export type CommandArgsParam<C extends CommandName> =
  Record<string, never> extends CommandArgMap[C] ? [args?: CommandArgMap[C]] : [args: CommandArgMap[C]];

export function isGuardedCommand(name: string): boolean {
  if (!Object.hasOwn(COMMAND_OWNERS, name) || Object.hasOwn(UNGUARDED_COMMANDS, name)) return false;
  return (GUARDED_OWNERS as readonly string[]).includes(COMMAND_OWNERS[name as CommandName]);
}
