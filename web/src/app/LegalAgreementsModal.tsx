// The legal agreements before registration: privacy policy, terms of service and risk warning,
// each accepted in turn once read to its end. Declining ends the program. Nothing is recorded:
// every register action walks the whole sequence again.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { guardedInvoke } from '../exchange-guards';
import { invoke } from '../shell/bridge';
import { useFocusTrap } from '../supervision';
import { MAKER_SITE_URL, PrivacyText, RiskText, TermsText, type LegalStep } from './legalTexts';

export interface LegalAgreementsModalProps {
  isOpen: boolean;
  onClose: () => void;
  onComplete: () => void;
}

/** Within this many pixels of its end a text counts as read. */
export const READ_SLACK_PX = 20;

const NEXT: Record<LegalStep, LegalStep | null> = { privacy: 'terms', terms: 'risk', risk: null };

export function lastUpdatedLine(now: Date = new Date()): string {
  return `Last updated: ${now.toLocaleDateString('en-US', { year: 'numeric', month: 'long', day: 'numeric' })}`;
}

/** True when a text area shows its end: it fits, or it is scrolled to within the slack of it. */
export function textFits(el: { scrollHeight: number; clientHeight: number }): boolean {
  return el.scrollHeight <= el.clientHeight + 1;
}
export function scrolledToEnd(el: { scrollTop: number; clientHeight: number; scrollHeight: number }): boolean {
  return el.scrollTop + el.clientHeight >= el.scrollHeight - READ_SLACK_PX;
}

function openSite(): void {
  guardedInvoke('open_browser_url', { url: MAKER_SITE_URL }).catch((e: unknown) => console.error('Failed to open URL:', e));
}

function heading(step: LegalStep): { title: string; line: string; icon: string; disc: string } {
  switch (step) {
    case 'privacy':
      return { title: 'Privacy Policy', line: lastUpdatedLine(), icon: '🛡', disc: 'legal-disc-purple' };
    case 'terms':
      return { title: 'Terms of Service', line: lastUpdatedLine(), icon: '📄', disc: 'legal-disc-blue' };
    default:
      return { title: 'Risk Warning', line: 'High Risk Warning and Disclaimer', icon: '⚠', disc: 'legal-disc-red' };
  }
}

export function LegalAgreementsModal(props: LegalAgreementsModalProps) {
  // Closed, nothing is kept: every opening starts again at the privacy policy.
  return props.isOpen ? <OpenLegalAgreements {...props} /> : null;
}

function OpenLegalAgreements({ onClose, onComplete }: LegalAgreementsModalProps) {
  const [step, setStep] = useState<LegalStep>('privacy');
  const [read, setRead] = useState(false);
  const panel = useRef<HTMLDivElement | null>(null);
  const text = useRef<HTMLDivElement | null>(null);
  useFocusTrap(panel, true);

  // Each new text starts at its top, and one that fits needs no scrolling to count as read.
  useLayoutEffect(() => {
    const el = text.current;
    if (!el) return;
    el.scrollTop = 0;
    setRead(textFits(el));
  }, [step]);

  const onScroll = (): void => {
    const el = text.current;
    if (!read && el && scrolledToEnd(el)) setRead(true);
  };
  const accept = (): void => {
    if (!read) return;
    const next = NEXT[step];
    if (next) setStep(next);
    else onComplete();
  };
  const decline = (): void => {
    if (!read) return;
    invoke('exit_app', {}).catch((e: unknown) => {
      console.error('Failed to exit app:', e);
      onClose();
    });
  };

  const h = heading(step);
  let body: ReactNode;
  if (step === 'privacy') body = <PrivacyText onOpenSite={openSite} />;
  else if (step === 'terms') body = <TermsText onOpenSite={openSite} />;
  else body = <RiskText />;

  return (
    <div className="legal-overlay" data-testid="legal-agreements" data-step={step}>
      <div className="legal-panel" ref={panel} role="dialog" aria-modal="true" aria-label={h.title}>
        <div className="legal-header">
          <span className={`legal-disc ${h.disc}`} aria-hidden="true">
            {h.icon}
          </span>
          <div>
            <h3>{h.title}</h3>
            <div className="legal-subline">{h.line}</div>
          </div>
        </div>
        <div className="legal-text" ref={text} onScroll={onScroll} data-testid="legal-text">
          {body}
        </div>
        <div className={`legal-actions${read ? ' legal-actions-ready' : ''}`} aria-hidden={!read}>
          <button type="button" className="legal-decline" onClick={decline} disabled={!read}>
            I DECLINE
          </button>
          <button type="button" className="legal-accept" onClick={accept} disabled={!read}>
            I ACCEPT
          </button>
        </div>
      </div>
    </div>
  );
}
