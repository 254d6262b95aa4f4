// The page half of native events: the script the shell injects into every window (its text lives
// in the native source) receives events in batches and hands each to its listeners in order, as a
// lone event would be.
import { afterEach, describe, expect, it, vi } from 'vitest';
import source from '../../../src/shell/injected_script.cpp?raw';

const script = source.slice(source.indexOf('R"JS(') + 'R"JS('.length, source.indexOf(')JS"'));
const TOKEN = 'f'.repeat(32);

type Listener = (e: { event: string; id: number; payload: unknown }) => void;
interface Bridge {
  api: { event: { listen(event: string, handler: Listener): Promise<() => void> } };
  dispatch(messages: unknown[]): void;
  posted: { cmd: string; args: unknown }[];
}

// The script run against a window of its own, whose native side answers every message with null.
function injectInto(): Bridge {
  const posted: Bridge['posted'] = [];
  const win: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        ipc: {
          postMessage(text: string) {
            posted.push(JSON.parse(text.slice(TOKEN.length)));
            return Promise.resolve('{"ok":true,"value":null}');
          },
        },
      },
    },
  };
  const text = script.replace('__LABEL__', JSON.stringify('main')).replace('__TOKEN__', JSON.stringify(TOKEN));
  new Function('window', text)(win);
  const ipc = win.__NORVANE_IPC__ as { dispatch(messages: unknown[]): void };
  return { api: win.__NORVANE__ as Bridge['api'], dispatch: ipc.dispatch, posted };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('injected bridge: a batch of native events', () => {
  it('reaches every listener in the order the events were emitted, each event with its own name and payload', async () => {
    const bridge = injectInto();
    const heard: string[] = [];
    await bridge.api.event.listen('market-ticker', (e) => heard.push(`a:${e.event}:${(e.payload as { n: number }).n}`));
    await bridge.api.event.listen('market-ticker', (e) => heard.push(`b:${(e.payload as { n: number }).n}`));
    await bridge.api.event.listen('ws-connected', (e) => heard.push(`ws:${JSON.stringify(e.payload)}`));
    const stop = await bridge.api.event.listen('market-klines', () => heard.push('klines'));
    stop();

    bridge.dispatch([
      { event: 'market-ticker', payload: { n: 1 } },
      { event: 'ws-connected', payload: { connectionId: 7 } },
      { event: 'market-klines', payload: {} },
      { event: 'nobody-listens', payload: null },
      { event: 'market-ticker', payload: { n: 2 } },
    ]);

    expect(heard).toEqual(['a:market-ticker:1', 'b:1', 'ws:{"connectionId":7}', 'a:market-ticker:2', 'b:2']);
  });

  it('goes on past a listener that throws and past a malformed entry', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = injectInto();
    const heard: number[] = [];
    await bridge.api.event.listen('tick', (e) => {
      if ((e.payload as number) === 1) throw new Error('listener failed');
    });
    await bridge.api.event.listen('tick', (e) => heard.push(e.payload as number));

    bridge.dispatch([{ event: 'tick', payload: 1 }, null, { event: 'tick', payload: 2 }]);

    expect(heard).toEqual([1, 2]);
    expect(errors).toHaveBeenCalledTimes(2);
  });

  it('closes a window whose page does not listen for its close request, and still delivers the rest', async () => {
    const bridge = injectInto();
    const heard: unknown[] = [];
    await bridge.api.event.listen('after', (e) => heard.push(e.payload));

    bridge.dispatch([
      { event: 'norvane://close-requested', payload: {} },
      { event: 'after', payload: 'still here' },
    ]);

    expect(bridge.posted.map((m) => m.cmd)).toContain('plugin:window|destroy');
    expect(heard).toEqual(['still here']);
  });
});
