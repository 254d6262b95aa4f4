// The pairing code: the six characters of 0-9 and A-Z the trader types (or scans) on the phone.
// It names the device document, so it comes from the platform's random source, never Math.random.
export const DEVICE_ID_KEY = 'norvane_device_id';
export const DEVICE_ID_CHANGED = 'norvane_device_id_changed';
const ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const DEVICE_ID = /^[0-9A-Z]{6}$/;

export function generateDeviceId(fill: (a: Uint8Array) => Uint8Array = (a) => crypto.getRandomValues(a)): string {
  let out = '';
  while (out.length < 6) {
    for (const byte of fill(new Uint8Array(16))) {
      // 252 = 7 × 36: bytes above it would favour the first characters.
      if (byte < 252 && out.length < 6) out += ALPHABET[byte % 36];
    }
  }
  return out;
}

/** The stored device id when it has the pairing form, else null. */
export function storedDeviceId(): string | null {
  try {
    const id = window.localStorage.getItem(DEVICE_ID_KEY);
    return id && DEVICE_ID.test(id) ? id : null;
  } catch {
    return null;
  }
}

export function storeDeviceId(id: string | null): void {
  try {
    if (id) window.localStorage.setItem(DEVICE_ID_KEY, id);
    else window.localStorage.removeItem(DEVICE_ID_KEY);
  } catch (error) {
    console.warn('⚠️ [RemoteControl] Device id could not be stored:', error);
  }
  window.dispatchEvent(new Event(DEVICE_ID_CHANGED));
}
