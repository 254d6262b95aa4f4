// The sending half of the scheduled dashboard picture: the e-mail with the JPEG attached, up to
// three attempts 2 s apart, and the results kept in browser storage. A success is stored only
// after the native answer says the mail went out.
import { guardedInvoke } from '../exchange-guards';
import { readLocal, writeLocal } from '../shell/storeSlices/support';

export const LAST_SUCCESS_KEY = 'screenshot_last_success';
export const NEXT_SEND_KEY = 'screenshot_next_send_time';
export const ATTEMPTS = 3;
export const ATTEMPT_PAUSE_MS = 2_000;
const HOUR_MS = 3_600_000;

export interface MailDeps {
  send?: (args: {
    toEmail: string;
    subject: string;
    message: string;
    attachmentBase64: string;
    attachmentName: string;
  }) => Promise<unknown>;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

function dateText(ms: number): string {
  return new Date(ms).toLocaleString('en-US');
}

/** The subject, message and attachment name of one picture mail. */
export function screenshotMail(now: number, intervalHours: number): { subject: string; message: string; attachmentName: string } {
  const date = dateText(now);
  const message = [
    'Automated dashboard screenshot from NORVANE application.',
    '',
    `Date: ${date}`,
    `Interval: ${intervalHours} hour(s)`,
    'Source: Dashboard page (DOM render)',
    '',
    'Dashboard screenshot is attached.',
    '',
    'NORVANE',
  ]
    .join('\n')
    .trim();
  return { subject: `NORVANE - Dashboard Screenshot - ${date}`, message, attachmentName: `dashboard_${now}.jpg` };
}

/**
 * Sends the picture (Base64 JPEG without a data-URL prefix); throws the last attempt's error after
 * three failed attempts. The success record and the next send time are written only after an
 * attempt whose answer passed.
 */
export async function sendScreenshotMail(imageBase64: string, recipient: string, intervalHours: number, deps: MailDeps = {}): Promise<void> {
  const send = deps.send ?? ((args) => guardedInvoke('send_email_with_attachment', args));
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const now = deps.now ?? Date.now;
  if (!imageBase64) throw new Error("Dashboard görüntüsü base64'e dönüştürülemedi");
  if (!recipient) throw new Error('E-posta adresi bulunamadı (Store ve parametre boş)');
  const mail = screenshotMail(now(), intervalHours);
  let last = '';
  for (let attempt = 1; attempt <= ATTEMPTS; attempt++) {
    try {
      const answer = await send({ toEmail: recipient, attachmentBase64: imageBase64, ...mail });
      if (answer === null || answer === undefined || answer === '')
        throw new Error('E-posta gönderim sonucu alınamadı (result is null/undefined)');
      const text = String(answer);
      if (text.toLowerCase().includes('hata')) throw new Error(`E-posta gönderim hatası: ${text}`);
      writeLocal(LAST_SUCCESS_KEY, JSON.stringify({ timestamp: now(), email: recipient, attempt }));
      writeLocal(NEXT_SEND_KEY, String(now() + intervalHours * HOUR_MS));
      return;
    } catch (e) {
      last = e instanceof Error ? e.message : String(e);
      if (attempt < ATTEMPTS) await sleep(ATTEMPT_PAUSE_MS);
    }
  }
  throw new Error(`E-posta gönderilemedi (${ATTEMPTS} deneme başarısız): ${last}`);
}

/** The stored success record, or null. */
export function lastScreenshotSuccess(): { timestamp: number; email: string; attempt: number } | null {
  try {
    const raw = readLocal(LAST_SUCCESS_KEY);
    return raw ? (JSON.parse(raw) as { timestamp: number; email: string; attempt: number }) : null;
  } catch {
    return null;
  }
}
