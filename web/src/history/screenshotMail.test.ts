import { beforeEach, describe, expect, it, vi } from 'vitest';
import { lastScreenshotSuccess, NEXT_SEND_KEY, screenshotMail, sendScreenshotMail } from './screenshotMail';

const noSleep = () => Promise.resolve();

describe('screenshot mail', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    { name: 'first attempt passes', answers: ['Email sent successfully'], attempts: 1, stamped: 1 },
    { name: 'an error answer, then success', answers: [new Error('Email sending error: x'), 'Email sent successfully'], attempts: 2, stamped: 2 },
    { name: 'an empty answer counts as failed', answers: [null, '', 'Email sent successfully'], attempts: 3, stamped: 3 },
  ])('$name: the success is stamped only after the answer passed', async ({ answers, attempts, stamped }) => {
    const send = vi.fn();
    for (const a of answers) {
      if (a instanceof Error) send.mockRejectedValueOnce(a.message);
      else send.mockResolvedValueOnce(a);
    }
    const sleep = vi.fn(noSleep);
    await sendScreenshotMail('QUJD', 'trader@example.com', 2, { send, sleep, now: () => 1_000 });
    expect(send).toHaveBeenCalledTimes(attempts);
    expect(sleep).toHaveBeenCalledTimes(attempts - 1);
    expect(lastScreenshotSuccess()).toEqual({ timestamp: 1_000, email: 'trader@example.com', attempt: stamped });
    expect(localStorage.getItem(NEXT_SEND_KEY)).toBe(String(1_000 + 2 * 3_600_000));
    expect(send.mock.calls[0][0]).toMatchObject({ toEmail: 'trader@example.com', attachmentBase64: 'QUJD', attachmentName: 'dashboard_1000.jpg' });
  });

  it('three failed attempts store no success and name the last failure', async () => {
    const send = vi.fn().mockRejectedValueOnce('busy').mockRejectedValueOnce('down').mockResolvedValueOnce('Email gönderim hatası');
    await expect(sendScreenshotMail('QUJD', 'trader@example.com', 1, { send, sleep: noSleep })).rejects.toThrow(
      'E-posta gönderilemedi (3 deneme başarısız): E-posta gönderim hatası: Email gönderim hatası',
    );
    expect(lastScreenshotSuccess()).toBeNull();
    expect(localStorage.getItem(NEXT_SEND_KEY)).toBeNull();
  });

  it('refuses without a picture or a recipient, and words the mail', async () => {
    const send = vi.fn();
    await expect(sendScreenshotMail('', 'a@b.c', 1, { send })).rejects.toThrow("base64'e");
    await expect(sendScreenshotMail('QQ==', '', 1, { send })).rejects.toThrow('E-posta adresi bulunamadı');
    expect(send).not.toHaveBeenCalled();
    const m = screenshotMail(0, 3);
    expect(m.message.split('\n')).toContain('Interval: 3 hour(s)');
    expect(m.subject.startsWith('NORVANE - Dashboard Screenshot - ')).toBe(true);
  });
});
