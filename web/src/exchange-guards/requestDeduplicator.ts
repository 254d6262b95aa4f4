// Lets concurrent callers of the same request share one call. Loaded on demand
// (see loadRequestDeduplicator in guardedInvoke.ts); import it only dynamically.

export class RequestDeduplicator {
  private static instance: RequestDeduplicator | undefined;

  readonly pendingRequests = new Map<string, Promise<unknown>>();

  static getInstance(): RequestDeduplicator {
    if (!RequestDeduplicator.instance) RequestDeduplicator.instance = new RequestDeduplicator();
    return RequestDeduplicator.instance;
  }

  /**
   * While a call for `key` is in flight, returns that very promise instead of starting
   * `request` again; the key is free as soon as the call settles, either way.
   */
  deduplicate<T>(key: string, request: () => Promise<T>): Promise<T> {
    const pending = this.pendingRequests.get(key);
    if (pending) {
      console.log('🔄 Duplicate request detected, reusing promise for:', key);
      return pending as Promise<T>;
    }
    let promise: Promise<T>;
    try {
      promise = Promise.resolve(request());
    } catch (error) {
      promise = Promise.reject(error);
    }
    this.pendingRequests.set(key, promise);
    const release = () => {
      if (this.pendingRequests.get(key) === promise) this.pendingRequests.delete(key);
    };
    promise.then(release, release);
    return promise;
  }

  isPending(key: string): boolean {
    return this.pendingRequests.has(key);
  }
}

export const requestDeduplicator = RequestDeduplicator.getInstance();
