// The automatic order quantity. The account-risk and sideways-market scaling belong to the
// engine and are not built yet, so both multipliers are 1 and the base quantity stands.

export interface UnifiedOrderQty {
  finalQty: number;
  globalMultiplier: number;
  assetMultiplier: number;
}

export async function calculateUnifiedOrderQty(
  _symbol: string,
  _side: string,
  baseQuantity: number,
  _price: number,
): Promise<UnifiedOrderQty> {
  return { finalQty: baseQuantity, globalMultiplier: 1, assetMultiplier: 1 };
}
