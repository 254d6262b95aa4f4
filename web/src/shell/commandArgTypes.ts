// Record arguments of native commands, as the native readers take them.

/** `set_binance_credentials`; never log or show a value of this type. */
export interface BinanceCredentialsArg {
  apiKey: string;
  secretKey: string;
  apiSecret: string;
  testnet?: boolean | null;
}

/** The account service's session token (`auth_needs_refresh`, `auth_is_token_valid`). */
export interface TokenDataArg {
  access_token: string;
  refresh_token: string;
  /** RFC 3339 text. */
  expires_at: string;
  user_code: string;
  user_name: string;
  email: string;
  is_allowed: boolean;
}

/** One order of `cancel_futures_orders_bulk`: an object or a `[symbol, orderId]` pair. */
export type OrderRefArg = { symbol: string; orderId: number } | [symbol: string, orderId: number];

/** One workbook of `export_trades_to_xlsx`: an object or a `[marketType, symbol]` pair. */
export type TradeSelectionArg = { marketType: string; symbol: string } | [marketType: string, symbol: string];
/** `create_grid_session` of the native grid engine: an object, or the array of its 12 values in this order. */
export type GridBotParamsArg =
  | {
      symbol: string;
      rangeWidth?: number | null;
      gridTriggerPrice?: number | null;
      gridCount: number;
      balanceCoefficient?: number | null;
      quantity: number;
      side: 'long' | 'short' | 'neutral';
      gridType: 'arithmetic' | 'geometric';
      marginMode?: string | null;
      closeAllOnStop?: boolean | null;
      lowerPrice: number;
      upperPrice: number;
    }
  | unknown[];
