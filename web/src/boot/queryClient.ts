// The one query-cache client of the user interface, handed to the component tree at boot.
import { QueryClient } from '@tanstack/react-query';

/** Delay before the n-th retry (n from 0): 1 s, 2 s, 4 s ... at most 10 s. */
export function queryRetryDelay(attemptIndex: number): number {
  return Math.min(1000 * 2 ** attemptIndex, 10_000);
}

export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      staleTime: 30_000,
      gcTime: 600_000,
      refetchOnWindowFocus: false,
      retry: 2,
      retryDelay: queryRetryDelay,
    },
    mutations: {
      retry: 1,
    },
  },
});
