// A fill of the account stream is heard: three beeps in the side's tone, once per fill.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endOrderRoadTest, startOrderRoadTest } from '../order-entry/testSupport';
import { useAppStore } from '../shell/store';
import { resetBeepAudioContext } from '../supervision/beepSounds';
import { handleOrderUpdate, resetFillHandling } from './fills';

// A fake audio engine: the frequency of each tone started.
const tones: number[] = [];
class FakeAudioContext {
  state = 'running';
  currentTime = 0;
  destination = {};
  resume = async () => undefined;
  createOscillator() {
    const osc = { type: '', frequency: { value: 0 }, connect: () => undefined, start: () => tones.push(osc.frequency.value), stop: () => undefined };
    return osc;
  }
  createGain() {
    return { gain: { setValueAtTime: () => undefined, exponentialRampToValueAtTime: () => undefined }, connect: () => undefined };
  }
}

const fill = (orderId: number, side: string) => ({
  symbol: 'BTCUSDT',
  orderId,
  side,
  orderStatus: 'FILLED',
  originalQuantity: '0.2',
  cumulativeFilledQty: '0.2',
  lastFilledPrice: '100',
  price: '100',
  positionSide: side === 'SELL' ? 'SHORT' : 'LONG',
  transactionTime: Date.now(),
});

beforeEach(() => {
  startOrderRoadTest({ get_futures_orders: () => [] });
  tones.length = 0;
  (window as unknown as { AudioContext?: unknown }).AudioContext = FakeAudioContext;
  resetBeepAudioContext();
  resetFillHandling();
  useAppStore.setState((s) => ({ autoOrderEnabled: false, settings: { ...s.settings, soundAlerts: true } }));
});

afterEach(() => {
  delete (window as unknown as { AudioContext?: unknown }).AudioContext;
  resetBeepAudioContext();
  resetFillHandling();
  endOrderRoadTest();
});

describe('fill sound', () => {
  it.each([
    { side: 'BUY', tone: 1800 },
    { side: 'SELL', tone: 1200 },
  ])('a $side fill beeps three times at $tone Hz; the same fill again stays silent', async ({ side, tone }) => {
    await handleOrderUpdate({ detail: fill(7, side) });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(tones).toEqual([tone, tone, tone]);
    await handleOrderUpdate({ detail: fill(7, side) });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(tones).toHaveLength(3);
  });
});
