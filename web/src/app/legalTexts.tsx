// The three texts of the legal agreements: privacy policy, terms of service and risk warning.
import type { ReactNode } from 'react';

export type LegalStep = 'privacy' | 'terms' | 'risk';

/** The maker's web site the contact links open; the build may name another. */
export const MAKER_SITE_URL: string =
  (import.meta.env?.VITE_NORVANE_SITE_URL as string | undefined) || 'https://norvane.app';

interface SectionProps {
  title: string;
  icon?: string;
  tone?: 'blue' | 'green' | 'purple' | 'red' | 'yellow' | 'orange' | 'plain' | 'highlight';
  children: ReactNode;
}

function Section({ title, icon, tone = 'plain', children }: SectionProps) {
  return (
    <section className={`legal-section legal-tone-${tone}`}>
      <h4>
        {icon && (
          <span className="legal-section-icon" aria-hidden="true">
            {icon}
          </span>
        )}
        {title}
      </h4>
      {children}
    </section>
  );
}

function Item({ label, children }: { label: string; children: ReactNode }) {
  return (
    <li>
      <strong>{label}</strong> {children}
    </li>
  );
}

function Contact({ onOpenSite }: { onOpenSite: () => void }) {
  return (
    <p>
      For questions about this text, reach us through our web site:{' '}
      <a
        href={MAKER_SITE_URL}
        onClick={(e) => {
          e.preventDefault();
          onOpenSite();
        }}
      >
        {MAKER_SITE_URL.replace(/^https?:\/\//, '')}
      </a>
    </p>
  );
}

export function PrivacyText({ onOpenSite }: { onOpenSite: () => void }) {
  return (
    <>
      <p className="legal-intro">
        This policy says which data the program keeps, where it keeps it and what it is used for. It covers the desktop
        program, its account service and the mobile companion it can pair with.
      </p>
      <Section title="1. Data Collected" icon="🗄" tone="blue">
        <ul>
          <Item label="User Information:">your user code, name and e-mail address, needed to run your account.</Item>
          <Item label="API Keys:">the exchange keys you enter, needed to place and manage your orders.</Item>
          <Item label="Trading Data:">your settings, tracked assets and grid sessions, so they follow you between machines.</Item>
          <Item label="Application Usage:">log files written on your own machine, used to find faults.</Item>
        </ul>
      </Section>
      <Section title="2. Data Security and Storage" icon="🔒" tone="green">
        <ul>
          <Item label="Local Storage:">keys and the session token are kept on your machine, in files only your user can read.</Item>
          <Item label="Encryption:">the key vault and the session file are encrypted.</Item>
          <Item label="API Keys:">secrets are never shown again in full and never written to a log.</Item>
          <Item label="Data Control:">you can change or delete your keys and settings at any time.</Item>
        </ul>
      </Section>
      <Section title="3. Data Usage" icon="👁" tone="purple">
        <p>
          Your data is used to operate the program, to trade automatically through the exchange's interface on your
          instructions, to manage and secure your account, to answer support requests and to improve the product.
        </p>
      </Section>
      <Section title="4. Data Sharing" icon="🌐" tone="red">
        <ul>
          <Item label="Third‑Party Sharing:">we do not sell or hand your data to anyone, with these exceptions:</Item>
          <Item label="Binance:">your orders and signed requests go to the exchange, as trading requires.</Item>
          <Item label="Legal Requirements:">data is disclosed where the law obliges us to.</Item>
        </ul>
      </Section>
      <Section title="5. Your Rights" icon="📄" tone="yellow">
        <p>
          You may see the data kept about you, have it corrected or deleted, manage it inside the program, and
          uninstalling the program deletes what it stored on your machine.
        </p>
      </Section>
      <Section title="6. Cookies and Tracking">
        <p>The program sets no cookies and does not track you; it writes local log files only.</p>
      </Section>
      <Section title="7. Security Measures">
        <p>Keys travel only over encrypted connections, are stored encrypted and are read only when a request needs them.</p>
      </Section>
      <Section title="8. Policy Changes">
        <p>Changes to this policy are announced in the program before they take effect.</p>
      </Section>
      <Section title="9. Contact" tone="highlight">
        <Contact onOpenSite={onOpenSite} />
      </Section>
    </>
  );
}

export function TermsText({ onOpenSite }: { onOpenSite: () => void }) {
  return (
    <>
      <p className="legal-intro">These terms govern your use of the program. Please read them in full.</p>
      <Section title="1. Acceptance and Eligibility" icon="✔" tone="green">
        <p>By using the program you accept these terms. You must be 18 or older and use it only where that is lawful.</p>
      </Section>
      <Section title="2. License and Use" icon="ℹ" tone="blue">
        <ul>
          <Item label="Personal Use:">you receive a personal, non-transferable licence to use the program.</Item>
          <Item label="Copying and Distribution:">copying or handing on the program is not allowed.</Item>
          <Item label="Modification:">changing, decompiling or repackaging the program is not allowed.</Item>
        </ul>
      </Section>
      <Section title="3. Risk Warning" icon="⚠" tone="yellow">
        <p>
          Trading crypto assets, above all with leverage, can lose you all the money you put in. Automated orders act
          without asking you first. Trade only with money you can afford to lose.
        </p>
      </Section>
      <Section title="4. Disclaimer" icon="🛡" tone="red">
        <p>
          The program is provided as it is, with no guarantee that it works without interruption or gives any result.
          We are not liable for losses, faults, connection problems or problems at the exchange.
        </p>
      </Section>
      <Section title="5. User Responsibilities" icon="✔" tone="purple">
        <p>
          You keep your keys safe, use the security measures offered, act lawfully, trade only your own accounts and
          respect the exchange's rate limits.
        </p>
      </Section>
      <Section title="6. Prohibited Activities" icon="⛔" tone="red">
        <p>
          Copying, reverse engineering, using other people's keys, market manipulation, disrupting the service and any
          malicious use are prohibited.
        </p>
      </Section>
      <Section title="7. Intellectual Property Rights">
        <p>The program, its name and its content belong to its maker.</p>
      </Section>
      <Section title="8. Service Changes and Interruptions">
        <p>Features may change, and the service may be interrupted for maintenance or reasons beyond our control.</p>
      </Section>
      <Section title="9. Changes to Terms">
        <p>We may change these terms; continued use after a change means you accept it.</p>
      </Section>
      <Section title="10. Termination">
        <p>Access may be ended when these terms are broken.</p>
      </Section>
      <Section title="11. Governing Law and Jurisdiction">
        <p>These terms are governed by the law of the maker's seat, whose courts have jurisdiction.</p>
      </Section>
      <Section title="12. Contact" tone="highlight">
        <Contact onOpenSite={onOpenSite} />
      </Section>
    </>
  );
}

export function RiskText() {
  return (
    <>
      <div className="legal-important">
        IMPORTANT: automated trading with this program can lose all the capital you put behind it. Read this warning in
        full before you go on.
      </div>
      <Section title="1. Capital Loss Risk" icon="📉" tone="red">
        <ul>
          <Item label="Total Loss Risk:">you can lose everything you invest.</Item>
          <Item label="Leverage:">leverage multiplies losses as it multiplies gains.</Item>
          <Item label="Liquidation:">a leveraged position can be closed by the exchange at a total loss.</Item>
          <Item label="Risk Capital Only:">trade only with money you can afford to lose.</Item>
        </ul>
      </Section>
      <Section title="2. Grid Strategy Risks" icon="⚡" tone="yellow">
        <ul>
          <Item label="Trending Markets:">a market moving one way fills one side of a grid and leaves you holding a losing position.</Item>
          <Item label="Out‑of‑Range:">a price outside the grid's range stops it from trading.</Item>
          <Item label="High Volatility:">fast moves can fill many levels at once.</Item>
          <Item label="Grid Count & Range:">a poor choice of levels or range raises both cost and risk.</Item>
        </ul>
      </Section>
      <Section title="3. Technical Risks" icon="🛡" tone="orange">
        <ul>
          <Item label="Internet Connection:">without a connection the program cannot manage your orders.</Item>
          <Item label="Machine Shutdown:">orders keep standing at the exchange while your machine is off.</Item>
          <Item label="API Issues:">the exchange's interface can fail, slow down or refuse requests.</Item>
          <Item label="Software Bugs:">no program is free of faults.</Item>
          <Item label="Updates:">an update can change how the program behaves.</Item>
        </ul>
      </Section>
      <Section title="4. Market Risks" icon="💲" tone="purple">
        <ul>
          <Item label="Sudden Price Moves:">prices can jump past your orders.</Item>
          <Item label="Liquidity:">thin markets fill orders at worse prices.</Item>
          <Item label="Exchange Issues:">the exchange can halt trading or fail.</Item>
          <Item label="Regulation:">rules can change and limit what you may trade.</Item>
        </ul>
      </Section>
      <Section title="5. Not Investment Advice" icon="ℹ" tone="yellow">
        <p>Nothing the program shows is investment advice. Every decision, and its result, is yours.</p>
      </Section>
      <Section title="6. Recommendations for Safer Trading" tone="green">
        <ul>
          <li>Start with small amounts.</li>
          <li>Use low leverage.</li>
          <li>Watch your positions regularly.</li>
          <li>Keep withdrawals disabled on your API keys.</li>
          <li>Limit your keys to your own IP address.</li>
          <li>Keep a reserve outside the exchange.</li>
          <li>Learn how each strategy behaves before using it.</li>
          <li>Never invest money you need.</li>
        </ul>
      </Section>
      <div className="legal-final-warning">
        <div className="legal-final-icon" aria-hidden="true">
          ⚠
        </div>
        <h4>FINAL WARNING</h4>
        <p>You can lose all the money you trade with this program, quickly and without warning.</p>
        <p>The program gives no investment advice; by going on you accept full responsibility for your trading.</p>
      </div>
    </>
  );
}
