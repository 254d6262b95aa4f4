// Second gate in front of every exchange call of the web part: refuses while the store
// knows of a ban and for a cooldown after it, so the first calls after a ban do not
// run straight into a fresh one.
import { guardStore } from './storeAccess';

export interface BanStatus {
  isBanned: boolean;
  message: string | null;
  remainingMs: number;
}

const FLAG_ONLY_COOLDOWN_MS = 10_000;
const UNKNOWN_REMAINING_MS = 60_000;

// Post-ban cooldown end in ms since the epoch; 0 when none.
let cooldownEnd = 0;

function cooldownFor(remainingMs: number): number {
  return Math.min(120_000, Math.max(30_000, Math.round(0.2 * remainingMs)));
}

function remainingText(remainingMs: number): { minutes: number; seconds: number } {
  const total = Math.ceil(remainingMs / 1000);
  return { minutes: Math.floor(total / 60), seconds: total % 60 };
}

function readBan(now: number): { banEnd: number | null; flag: boolean } {
  const { accountWebSocketBanUntil, isBanned } = guardStore();
  const banEnd =
    typeof accountWebSocketBanUntil === 'number' && accountWebSocketBanUntil > now ? accountWebSocketBanUntil : null;
  return { banEnd, flag: isBanned === true };
}

/** False while a ban or the post-ban cooldown is active, and when the state cannot be read. */
export function checkBanBeforeApiCall(): boolean {
  try {
    const now = Date.now();
    const { banEnd, flag } = readBan(now);
    if (banEnd !== null) {
      cooldownEnd = banEnd + cooldownFor(banEnd - now);
      const { minutes, seconds } = remainingText(banEnd - now);
      const left = minutes > 0 ? ` (${minutes}dk ${seconds}sn kaldı)` : ` (${seconds}sn kaldı)`;
      console.warn('🚫 BAN AKTİF: API çağrısı engellendi' + left);
      return false;
    }
    if (flag) {
      cooldownEnd = now + FLAG_ONLY_COOLDOWN_MS;
      console.warn('🚫 BAN AKTİF: API çağrısı engellendi (Backend Ban Flag Aktif)');
      return false;
    }
    if (cooldownEnd > 0 && cooldownEnd > now) {
      console.warn(
        `🚫 POST-BAN COOLDOWN AKTİF: Api çağrısı engellendi (${Math.ceil((cooldownEnd - now) / 1000)}sn kaldı)`,
      );
      return false;
    }
    if (cooldownEnd > 0) {
      console.log('✅ Post-ban cooldown sona erdi, API çağrılarına izin veriliyor');
      cooldownEnd = 0;
    }
    return true;
  } catch (error) {
    console.error('❌ Ban kontrolü hatası:', error);
    return false;
  }
}

/** Reads the ban and cooldown without changing either. */
export function getBanStatus(): BanStatus {
  try {
    const now = Date.now();
    const { banEnd, flag } = readBan(now);
    if (banEnd !== null) {
      const { minutes, seconds } = remainingText(banEnd - now);
      const left = minutes > 0 ? `: ${minutes}dk ${seconds}sn kaldı` : `: ${seconds}sn kaldı`;
      return { isBanned: true, message: '🚫 BAN AKTİF' + left, remainingMs: banEnd - now };
    }
    if (flag) return { isBanned: true, message: '🚫 BAN AKTİF (Süre belirsiz)', remainingMs: 0 };
    if (cooldownEnd > now) {
      return {
        isBanned: true,
        message: `🕐 Post-ban cooldown: ${Math.ceil((cooldownEnd - now) / 1000)}sn kaldı`,
        remainingMs: cooldownEnd - now,
      };
    }
    return { isBanned: false, message: null, remainingMs: 0 };
  } catch (error) {
    console.error('❌ Ban durumu kontrolü hatası:', error);
    return { isBanned: false, message: null, remainingMs: 0 };
  }
}

/**
 * Starts the post-ban cooldown for a ban ending at `banUntil` (ms since the epoch).
 * Never throws; a value that is not a finite number is ignored.
 */
export function notifyBanDetected(banUntil: number): void {
  try {
    if (typeof banUntil !== 'number' || !Number.isFinite(banUntil)) return;
    const remaining = Math.max(0, banUntil - Date.now());
    const cooldown = cooldownFor(remaining > 0 ? remaining : UNKNOWN_REMAINING_MS);
    cooldownEnd = banUntil + cooldown;
    console.warn(
      `🚫 Ban bildirimi alındı. Cooldown: ${Math.round(cooldown / 1000)}sn | Bitiş: ${new Date(cooldownEnd).toLocaleTimeString()}`,
    );
  } catch (error) {
    console.warn('⚠️ notifyBanDetected failed:', error);
  }
}

