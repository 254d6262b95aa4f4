// The pages of the desktop layout and the page titles of the page area.

export const PAGES = ['dashboard', 'control-panel', 'onchain-analyses', 'occasion-analyse'] as const;
export type PageId = (typeof PAGES)[number];

export function isPageId(value: unknown): value is PageId {
  return typeof value === 'string' && (PAGES as readonly string[]).includes(value);
}

export const PAGE_LABELS: Readonly<Record<PageId, string>> = {
  dashboard: 'Dashboard',
  'control-panel': 'Control Panel',
  'onchain-analyses': 'On-Chain Analyses',
  'occasion-analyse': 'Occasion Analyse',
};

/** Which parts of the desktop layout a page shows; everything stays mounted either way. */
export function pageView(page: PageId): { dashboardVisible: boolean; pageHeader: boolean; onChainVisible: boolean } {
  return {
    dashboardVisible: page === 'dashboard',
    pageHeader: page === 'control-panel',
    onChainVisible: page === 'onchain-analyses',
  };
}
