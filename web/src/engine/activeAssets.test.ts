import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endOrderRoadTest, startOrderRoadTest, type OrderRoadTest } from '../order-entry/testSupport';
import { resetActiveAssetsSession, useActiveAssetsStore, type AssetLifecycleEvent, type MarketLists } from './activeAssets';
import { wireEngineForTest } from './testSupport';

let road: OrderRoadTest;
let fetchMock: ReturnType<typeof vi.fn>;

function lists(futures: string[] = [], spot: string[] = []): MarketLists {
  return { futures, spot };
}

function seed(checked: string[], nonchecked: string[], traded: string[]): void {
  useActiveAssetsStore.setState({
    checked: lists(checked),
    checkedSymbols: lists(checked),
    checkedSymbolsByMarket: lists(checked),
    nonchecked: lists(nonchecked),
    traded: lists(traded),
    symbolsByMarket: lists([...new Set([...checked, ...nonchecked, ...traded])].sort()),
  });
}

function futuresLists() {
  const s = useActiveAssetsStore.getState();
  return { checked: s.checked.futures, nonchecked: s.nonchecked.futures, traded: s.traded.futures };
}

beforeEach(() => {
  road = startOrderRoadTest();
  resetActiveAssetsSession();
  seed([], [], []);
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
  wireEngineForTest({ sessionToken: () => 'tok-1', accountServiceBase: () => 'http://127.0.0.1:9' });
});
afterEach(() => {
  vi.unstubAllGlobals();
  wireEngineForTest({ sessionToken: () => null, accountServiceBase: () => null });
  endOrderRoadTest();
});

describe('isChecked', () => {
  it.each([['BTCUSDT'], ['BTC']])('with %s listed, BTC, btcusdt and BTCUSDT all count', (entry) => {
    seed([entry], [], []);
    for (const symbol of ['BTC', 'btcusdt', 'BTCUSDT']) expect(useActiveAssetsStore.getState().isChecked(symbol, 'futures')).toBe(true);
    expect(useActiveAssetsStore.getState().isChecked('BTC', 'SPOT')).toBe(false);
    expect(useActiveAssetsStore.getState().getCheckedSymbols('futures')).toEqual(['BTCUSDT']);
  });
});

describe('syncAssetLifecycle', () => {
  type Case = [string, [string[], string[], string[]], Omit<AssetLifecycleEvent, 'symbol'>, [string[], string[], string[]]];
  it.each<Case>([
    ['an order for a close-tracked asset changes nothing', [['ETHUSDT'], [], []], { type: 'order_posted' }, [['ETHUSDT'], [], []]],
    ['an order for a traded asset makes it non-checked', [[], [], ['ETHUSDT']], { type: 'order_posted' }, [[], ['ETHUSDT'], []]],
    ['an order for a new asset makes it non-checked', [[], [], []], { type: 'order_posted' }, [[], ['ETHUSDT'], []]],
    ['a fill changes nothing', [[], ['ETHUSDT'], []], { type: 'order_filled' }, [[], ['ETHUSDT'], []]],
    ['a closed position without other activity: traded', [[], ['ETH'], []], { type: 'position_closed', hasOtherOrdersOrPos: false }, [[], [], ['ETHUSDT']]],
    ['a closed position with other activity stays', [[], ['ETHUSDT'], []], { type: 'position_closed', hasOtherOrdersOrPos: true }, [[], ['ETHUSDT'], []]],
    ['a cancel with fills behind it: traded', [[], ['ETHUSDT'], []], { type: 'order_cancelled', hasOtherOrdersOrPos: false, hasFilledTrades: true }, [[], [], ['ETHUSDT']]],
    ['a cancel without fills: gone', [[], ['ETHUSDT'], ['ETHUSDT']], { type: 'order_cancelled', hasOtherOrdersOrPos: false, hasFilledTrades: false }, [[], [], []]],
    ['ticking takes it out of the other lists', [[], ['ETHUSDT'], ['ETH']], { type: 'toggle_checked', checked: true }, [['ETHUSDT'], [], []]],
    ['unticking without flags removes it from every list', [['ETHUSDT'], [], []], { type: 'toggle_checked', checked: false }, [[], [], []]],
    ['unticking with open orders: non-checked', [['ETHUSDT'], [], []], { type: 'toggle_checked', checked: false, hasOtherOrdersOrPos: true }, [[], ['ETHUSDT'], []]],
    ['unticking with fills only: traded', [['ETHUSDT'], [], []], { type: 'toggle_checked', checked: false, hasFilledTrades: true }, [[], [], ['ETHUSDT']]],
  ])('%s', async (_name, [checked, nonchecked, traded], event, [wantChecked, wantNon, wantTraded]) => {
    seed(checked, nonchecked, traded);
    await useActiveAssetsStore.getState().syncAssetLifecycle({ ...event, symbol: 'ethusdt', marketType: 'futures' });
    expect(futuresLists()).toEqual({ checked: wantChecked, nonchecked: wantNon, traded: wantTraded });
    expect(useActiveAssetsStore.getState().checkedSymbolsByMarket.futures).toEqual(wantChecked);
  });

  it('changes the state before its first pause, so a listener of the next event sees it', () => {
    void useActiveAssetsStore.getState().setChecked('SOLUSDT', 'futures', true);
    expect(useActiveAssetsStore.getState().isChecked('SOL', 'futures')).toBe(true);
    expect(useActiveAssetsStore.getState().symbolsByMarket.futures).toEqual(['SOLUSDT']);
  });
});

describe('remote document', () => {
  const doc = { checked: { futures: ['btcusdt', 'ETHUSDT'], spot: [] }, nonchecked: { futures: ['SOLUSDT'], spot: [] }, traded: { futures: [], spot: [] } };

  it('loads through the native proxy, then saves changes back, one save in flight and the rest coalesced', async () => {
    road.shell.onCommand('load_qiro_assets_proxy', () => JSON.stringify(doc));
    let release: () => void = () => undefined;
    const saves: string[] = [];
    road.shell.onCommand('save_qiro_assets_proxy', async (args) => {
      saves.push(String(args.assetsJson));
      await new Promise<void>((resolve) => {
        release = resolve;
      });
      return 'Success';
    });
    await useActiveAssetsStore.getState().loadFromRemote();
    expect(futuresLists()).toEqual({ checked: ['BTCUSDT', 'ETHUSDT'], nonchecked: ['SOLUSDT'], traded: [] });

    const first = useActiveAssetsStore.getState().setChecked('XRPUSDT', 'futures', true);
    await vi.waitFor(() => expect(saves).toHaveLength(1));
    void useActiveAssetsStore.getState().setChecked('ADAUSDT', 'futures', true);
    void useActiveAssetsStore.getState().setChecked('DOTUSDT', 'futures', true);
    release();
    await vi.waitFor(() => expect(saves).toHaveLength(2));
    release();
    await first;
    expect(saves).toHaveLength(2);
    expect(JSON.parse(saves[1]).checked.futures).toEqual(['ADAUSDT', 'BTCUSDT', 'DOTUSDT', 'ETHUSDT', 'XRPUSDT']);
    const call = road.shell.commands.find((c) => c.cmd === 'save_qiro_assets_proxy');
    expect(call?.args).toMatchObject({ userCode: 'U1', token: 'tok-1' });
  });

  it('falls back to the account service when the proxy fails', async () => {
    road.shell.onCommand('load_qiro_assets_proxy', () => {
      throw new Error('unknown command');
    });
    fetchMock.mockResolvedValue(new Response(JSON.stringify({ success: true, assets: doc }), { status: 200 }));
    await useActiveAssetsStore.getState().loadFromRemote();
    expect(fetchMock).toHaveBeenCalledWith('http://127.0.0.1:9/api/user?op=norvane-assets&userCode=U1', {
      headers: { Authorization: 'Bearer tok-1' },
    });
    expect(futuresLists().checked).toEqual(['BTCUSDT', 'ETHUSDT']);
  });

  it('never saves over a remote copy it could not read', async () => {
    seed(['BTCUSDT'], [], []);
    road.shell.onCommand('load_qiro_assets_proxy', () => {
      throw new Error('down');
    });
    road.shell.onCommand('save_qiro_assets_proxy', () => 'Success');
    fetchMock.mockResolvedValue(new Response('oops', { status: 500 }));
    await useActiveAssetsStore.getState().loadFromRemote();
    expect(futuresLists().checked).toEqual(['BTCUSDT']);
    await useActiveAssetsStore.getState().setChecked('ETHUSDT', 'futures', true);
    expect(road.shell.commands.some((c) => c.cmd === 'save_qiro_assets_proxy')).toBe(false);
    // The local copy still follows every change.
    expect(JSON.parse(window.localStorage.getItem('user_active_assets_U1') ?? '{}').checked.futures).toEqual(['BTCUSDT', 'ETHUSDT']);
  });

  it('migrates the older form and saves it back in the new form at once', async () => {
    window.localStorage.setItem('SOLUSDT_net_position', '2');
    road.shell.onCommand('load_qiro_assets_proxy', () =>
      JSON.stringify({ checkedSymbolsByMarket: { futures: ['BTCUSDT'] }, symbolsByMarket: { futures: ['BTCUSDT', 'SOLUSDT', 'XRPUSDT'] } }),
    );
    road.shell.onCommand('save_qiro_assets_proxy', () => 'Success');
    await useActiveAssetsStore.getState().loadFromRemote();
    expect(futuresLists()).toEqual({ checked: ['BTCUSDT'], nonchecked: ['SOLUSDT'], traded: ['XRPUSDT'] });
    const saved = road.shell.commands.find((c) => c.cmd === 'save_qiro_assets_proxy');
    expect(JSON.parse(String(saved?.args.assetsJson))).toEqual({
      checked: { futures: ['BTCUSDT'], spot: [] },
      nonchecked: { futures: ['SOLUSDT'], spot: [] },
      traded: { futures: ['XRPUSDT'], spot: [] },
    });
  });
});

describe('reclassify and precisions', () => {
  it('sorts untracked assets into active and traded by orders, positions and net positions', async () => {
    seed(['BTCUSDT'], ['ETHUSDT'], ['SOLUSDT', 'XRPUSDT', 'ADAUSDT']);
    window.__futuresAllOrders = [{ symbol: 'SOLUSDT', status: 'NEW' }, { symbol: 'ETHUSDT', status: 'FILLED' }];
    window.localStorage.setItem('futures_positions_map', JSON.stringify({ XRP: { long_qty: 1, short_qty: 0 } }));
    await useActiveAssetsStore.getState().reclassifyNonCheckedAndTradedAssets();
    expect(futuresLists()).toEqual({ checked: ['BTCUSDT'], nonchecked: ['SOLUSDT', 'XRPUSDT'], traded: ['ADAUSDT', 'ETHUSDT'] });
  });

  it.each([
    [23, false],
    [25, true],
  ])('a precision refreshed %d hours ago is fetched again: %s', async (hours, fetched) => {
    useActiveAssetsStore.setState({
      symbolPrecisions: { BTCUSDT: { tickSize: 0.1, stepSize: 0.001, tickDecimals: 1, stepDecimals: 3, updatedAt: Date.now() - hours * 3_600_000 } },
    });
    road.shell.onCommand('preload_asset_precisions', () => null);
    road.shell.onCommand('get_asset_precision', () => [0.00001, 1]);
    await useActiveAssetsStore.getState().ensureSymbolPrecisions(['btcusdt']);
    expect(road.invoked().includes('get_asset_precision')).toBe(fetched);
    if (fetched) expect(useActiveAssetsStore.getState().getSymbolPrecision('BTCUSDT')).toMatchObject({ tickSize: 0.00001, tickDecimals: 5, stepDecimals: 0 });
  });
});

describe("the control panel's symbol lists", () => {
  it.each<[string, [string[], string[], string[]], string[], { checked: string[]; nonchecked: string[]; traded: string[] }]>([
    ['adds a symbol to the traded ones', [['BTCUSDT'], ['ETHUSDT'], []], ['BTCUSDT', 'ETHUSDT', 'XRPUSDT'], { checked: ['BTCUSDT'], nonchecked: ['ETHUSDT'], traded: ['XRPUSDT'] }],
    ['drops a symbol left out, whatever its list', [['BTCUSDT'], ['ETH'], ['XRPUSDT', 'DOGEUSDT']], ['BTCUSDT', 'DOGEUSDT'], { checked: ['BTCUSDT'], nonchecked: [], traded: ['DOGEUSDT'] }],
    ['an empty list keeps only the checked ones', [['BTCUSDT'], ['ETHUSDT'], ['XRPUSDT']], [], { checked: ['BTCUSDT'], nonchecked: [], traded: [] }],
  ])('%s', (_name, [checked, nonchecked, traded], given, expected) => {
    seed(checked, nonchecked, traded);
    useActiveAssetsStore.setState({ traded: { futures: traded, spot: ['ADAUSDT'] }, symbolsByMarket: { futures: [], spot: ['ADAUSDT'] } });
    useActiveAssetsStore.getState().setSymbolsForMarket('futures', given);
    const state = useActiveAssetsStore.getState();
    expect(futuresLists()).toEqual(expected);
    expect(state.symbolsByMarket.futures).toEqual([...new Set([...expected.checked, ...expected.nonchecked, ...expected.traded])].sort());
    // The other market is left as it was.
    expect(state.symbolsByMarket.spot).toEqual(['ADAUSDT']);
  });

  it('a symbol removed from the list stays away after a restart (the saved document no longer holds it)', async () => {
    road.shell.onCommand('load_qiro_assets_proxy', () =>
      JSON.stringify({ checked: { futures: [], spot: [] }, nonchecked: { futures: [], spot: [] }, traded: { futures: ['XRPUSDT', 'DOGEUSDT'], spot: [] } }),
    );
    const saves: string[] = [];
    road.shell.onCommand('save_qiro_assets_proxy', (args) => {
      saves.push(String(args.assetsJson));
      return 'Success';
    });
    await useActiveAssetsStore.getState().loadFromRemote();
    useActiveAssetsStore.getState().setSymbolsForMarket('futures', ['XRPUSDT']);
    await vi.waitFor(() => expect(saves).toHaveLength(1));
    expect(JSON.parse(saves[0]).traded.futures).toEqual(['XRPUSDT']);
  });

  it('keeps the failing rows by market and symbol for the mark in the sidebar', () => {
    useActiveAssetsStore.getState().setErrorSymbols([
      { symbol: 'ethusdt ', marketType: 'futures' },
      { symbol: 'ETHUSDT', marketType: 'spot' },
      { symbol: 'ETHUSDT', marketType: 'futures' },
    ]);
    expect(useActiveAssetsStore.getState().errorSymbols).toEqual([
      { symbol: 'ETHUSDT', marketType: 'futures' },
      { symbol: 'ETHUSDT', marketType: 'spot' },
    ]);
    useActiveAssetsStore.getState().clearErrorSymbols();
    expect(useActiveAssetsStore.getState().errorSymbols).toEqual([]);
  });
});
