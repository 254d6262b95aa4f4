// The order road's service record filled with fakes for tests.
import type { PaperTradingServices } from './paperTrading';

export const fakePaperTradingServices = (): PaperTradingServices => ({ emitOrderUpdate: () => undefined });
