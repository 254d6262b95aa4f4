// Paper mode's one gate. While paper trading is on, nothing the page sends may change the
// exchange account: every command that places, cancels, amends or closes an order or a position,
// or switches the position mode, passes passPaperGate on its way through guardedInvoke (the one
// road to the exchange), and is refused there. The order road and the cancel confirmation hand
// their orders to the simulator before they would reach this gate; whatever else arrives is
// refused, never sent. A paper switch that cannot be read counts as on: when it is unclear
// whether a call would trade real money, it does not go out.
import type { ExchangeCommand } from '../shell/commands';

export const PAPER_MODE_KEY = 'paper_trading_mode';

/** Every command of the command table that can change the exchange account, with what it changes. */
export const ACCOUNT_CHANGING_COMMANDS = {
  create_futures_limit_order_smart: 'order',
  create_futures_limit_order: 'order',
  create_futures_market_order: 'order',
  cancel_futures_order: 'cancel',
  cancel_futures_orders_bulk: 'cancel',
  panic_close_all_orders: 'cancel',
  modify_futures_order: 'amend',
  panic_close_all_positions: 'close',
  set_futures_position_mode: 'position mode',
} as const satisfies Partial<Record<ExchangeCommand, string>>;

export type AccountCommand = keyof typeof ACCOUNT_CHANGING_COMMANDS;

export function isAccountChangingCommand(name: string): name is AccountCommand {
  return Object.hasOwn(ACCOUNT_CHANGING_COMMANDS, name);
}

/** True or false as stored; null when the storage cannot be read. */
export function paperModeState(): boolean | null {
  try {
    return window.localStorage.getItem(PAPER_MODE_KEY) === 'true';
  } catch {
    return null;
  }
}

/** The refusal of an account change in paper mode; its message names the command. */
export class PaperModeRefusal extends Error {
  constructor(
    readonly command: AccountCommand,
    readonly unreadable: boolean,
  ) {
    super(
      unreadable
        ? `📝 PAPER GATE: ${command} (${ACCOUNT_CHANGING_COMMANDS[command]}) not sent: the paper trading switch cannot be read`
        : `📝 PAPER GATE: ${command} (${ACCOUNT_CHANGING_COMMANDS[command]}) not sent: paper trading is on, the exchange account is not touched`,
    );
    this.name = 'PaperModeRefusal';
  }
}

export function isPaperModeRefusal(error: unknown): error is PaperModeRefusal {
  return error instanceof PaperModeRefusal;
}

/**
 * Throws PaperModeRefusal when the command can change the exchange account and paper mode is on
 * (or cannot be read); any other command, and every command outside paper mode, passes.
 * Callers may ask it before their reads too, so a refused action leaves no request behind.
 */
export function passPaperGate(command: string): void {
  if (!isAccountChangingCommand(command)) return;
  const paper = paperModeState();
  if (paper === false) return;
  const refusal = new PaperModeRefusal(command, paper === null);
  console.warn(refusal.message);
  throw refusal;
}
