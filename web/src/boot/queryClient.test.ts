import { describe, expect, it } from 'vitest';
import { queryClient, queryRetryDelay } from './queryClient';

describe('query client', () => {
  it('has the shared defaults', () => {
    const { queries, mutations } = queryClient.getDefaultOptions();
    expect(queries).toMatchObject({ staleTime: 30_000, gcTime: 600_000, refetchOnWindowFocus: false, retry: 2 });
    expect(mutations).toMatchObject({ retry: 1 });
    expect(queries?.retryDelay).toBe(queryRetryDelay);
    expect([0, 1, 2, 3, 4, 10].map(queryRetryDelay)).toEqual([1000, 2000, 4000, 8000, 10_000, 10_000]);
  });
});
