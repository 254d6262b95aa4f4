// The user-visible event log: throttled per type, duplicates within 2 s refused, a ban told
// once (banNotices), the newest 100 kept.
import { banNotices } from './banNotices';
import type { SliceCreator } from './types';

export type EventType = 'info' | 'success' | 'sell_success' | 'warning' | 'error';

export interface EventLogEntry {
  id: string;
  timestamp: Date;
  type: EventType | string;
  message: string;
  details?: unknown;
}

export type NewEventLogEntry = Partial<Pick<EventLogEntry, 'id' | 'timestamp'>> &
  Pick<EventLogEntry, 'type' | 'message'> & { details?: unknown };

export interface EventLogSlice {
  events: EventLogEntry[];
  lastEventTime: number;
  throttledMessageCount: number;
  addEvent: (entry: NewEventLogEntry) => void;
  removeEvent: (id: string) => void;
  clearEvents: () => void;
  resetThrottledCount: () => void;
  showNotification: (message: string, type?: string) => void;
}

function newUuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function eventGap(type: string): number {
  if (type === 'success' || type === 'sell_success' || type === 'warning') return 50;
  if (type === 'error') return 10;
  return 1_000;
}

// When each entry was stored; an entry a caller put in through setState falls back to its timestamp.
const storedAt = new WeakMap<EventLogEntry, number>();
function storedTime(entry: EventLogEntry): number {
  const t = storedAt.get(entry);
  if (t !== undefined) return t;
  const fromStamp = new Date(entry.timestamp as Date).getTime();
  return Number.isFinite(fromStamp) ? fromStamp : 0;
}

const MAX_EVENTS = 100;

export const createEventLogSlice: SliceCreator<EventLogSlice> = (set, get) => {
  return {
    events: [],
    lastEventTime: 0,
    throttledMessageCount: 0,
    addEvent: (input) => {
      const now = Date.now();
      const state = get();
      const type = input.type;
      if (type !== 'info') {
        const refused =
          now - state.lastEventTime < eventGap(type) ||
          state.events.some((e) => e.message === input.message && now - storedTime(e) < 2_000) ||
          state.events.filter((e) => e.type === type && now - storedTime(e) < 10_000).length >= 50;
        if (refused) {
          set({ throttledMessageCount: state.throttledMessageCount + 1 });
          return;
        }
      }
      // After the throttle: a ban's one line counts as told only when it goes into the log.
      const ban = { banUntil: state.accountWebSocketBanUntil ?? null, isBanned: state.isBanned === true };
      if (!banNotices.admit(type, String(input.message), now, ban)) {
        set({ throttledMessageCount: state.throttledMessageCount + 1 });
        return;
      }
      const entry: EventLogEntry = {
        ...input,
        id: input.id ?? newUuid(),
        timestamp: input.timestamp ?? new Date(now),
      };
      storedAt.set(entry, now);
      set({ events: [entry, ...state.events].slice(0, MAX_EVENTS), lastEventTime: now });
      if (get().settings.notifications) get().showNotification(input.message, type);
    },
    removeEvent: (id) => set({ events: get().events.filter((e) => e.id !== id) }),
    clearEvents: () => set({ events: [] }),
    resetThrottledCount: () => set({ throttledMessageCount: 0 }),
    // Never asks for permission; the type does not change how it looks.
    showNotification: (message) => {
      try {
        if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
        new Notification('NORVANE', { body: message, icon: '/favicon-32x32.png', tag: 'norvane-notification' });
      } catch {
        // A notification is a courtesy; its failure is not the caller's.
      }
    },
  };
};
