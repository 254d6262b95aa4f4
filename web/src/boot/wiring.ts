// Plugs the subsystems' services into each other. Each side only exposes a configure
// hook so that no subsystem imports another's internals; until this runs, prices read as
// unknown, paper fills reach no listener and broker fills are not remembered.
import { configureEngineServices, configureFuturesTickerPrice, saveRealizedTradePrice, sidewaysDetector } from '../engine';
import { configurePaperTradingServices, VirtualTradingManager } from '../order-entry';
import {
  accountWebSocketEventBroker,
  configureBrokerFillServices,
  configureMarketDataServices,
  useMarketDataStore,
} from '../streams';

export function wireServices(): void {
  configureFuturesTickerPrice((symbol) => {
    const ticker = useMarketDataStore.getState().getFuturesTicker(symbol);
    return ticker ? { price: ticker.price, receivedAt: ticker.receivedAt } : null;
  });
  configureEngineServices({ connectMarketStream: (symbols) => useMarketDataStore.getState().connectWebSocket(symbols) });
  configurePaperTradingServices({
    emitOrderUpdate: (payload) => accountWebSocketEventBroker.emitOrderUpdate(payload),
  });
  configureMarketDataServices({
    paperPriceFeed: (symbol, price) => VirtualTradingManager.getInstance().onPriceUpdate(symbol, price),
  });
  configureBrokerFillServices({
    saveRealizedTradePrice: (symbol, side, price, time) => saveRealizedTradePrice(symbol, side, price, time),
    recordFilledOrder: () => sidewaysDetector.recordFilledOrder(),
  });
}
