// The orders panel's service record filled with fakes for tests: no news host.
import type { NewsServices } from './news';

export const fakeNewsServices = (): NewsServices => ({
  newsBase: '',
  fetchText: async (url) => String(await (await import('../shell/bridge')).invoke('fetch_url', { url })),
  now: () => Date.now(),
});
