// Coin summaries for the analysis pop-up: a built-in dictionary for the best-known coins, else
// the coin-data service's description cut to two short texts and translated. Every outside read
// goes through the native fetch_url command; the service hosts are build settings the
// composition root hands over, and with none set no outside request is made. No failure
// reaches the caller: each ends in the untranslated text or the fixed summary.
import { defineSlots } from '../shell/slots';

export interface CoinSummary {
  title: string;
  concept: string;
  tech: string;
  tokenomics: string;
}

export interface CoinInfoServices {
  /** Base address of the coin-data service (scheme, host and port), or empty for none. */
  coinDataBase: string;
  /** Base address of the translation service, or empty for none. */
  translateBase: string;
  fetchText: (url: string) => Promise<string>;
}

export const coinInfoSlots = defineSlots<CoinInfoServices>('coinInfo', {
  coinDataBase: true,
  translateBase: true,
  fetchText: true,
});
const services: CoinInfoServices = coinInfoSlots.use;

type Entry = CoinSummary;

const EN: Record<string, Entry> = {
  BTC: { title: "Bitcoin (BTC)", concept: "Peer-to-peer (P2P) electronic cash system. Eliminates the need for trusted third-party institutions.", tech: "Proof of Work (PoW) consensus model powered by the SHA-256 algorithm.", tokenomics: "Max supply strictly capped at 21,000,000. Undergoes a halving event roughly every 4 years." },
  ETH: { title: "Ethereum (ETH)", concept: "Global, Turing-complete computing platform for smart contracts and decentralized applications (dApps).", tech: "Proof of Stake (PoS) consensus. Security is maintained by validators staking their ETH.", tokenomics: "Uncapped maximum supply. EIP-1559 burns a portion of transaction fees to create deflationary pressure." },
  SOL: { title: "Solana (SOL)", concept: "Ultra-fast, low-fee, and highly scalable layer-1 blockchain for decentralized applications.", tech: "Hybrid consensus structure combining Proof of History (PoH) and Proof of Stake (PoS).", tokenomics: "Inflationary starting at 8%, decaying to 1.5% annually. 50% of transaction fees are burned." },
  BNB: { title: "BNB (BNB)", concept: "The utility token of the Binance ecosystem and gas asset for the BNB Chain networks.", tech: "Proof of Staked Authority (PoSA) consensus, achieving fast block times through selected validators.", tokenomics: "Max supply of 200 Million. Features a quarterly Auto-Burn mechanism aiming to reduce supply to 100M." },
  XRP: { title: "Ripple (XRP)", concept: "Real-time global settlement and remittance network for financial institutions.", tech: "XRP Ledger utilizing the Ripple Protocol Consensus Algorithm (RPCA) rather than traditional PoW/PoS.", tokenomics: "100,000,000,000 pre-mined supply. Transaction fees are permanently burned, reducing circulating supply." },
  ADA: { title: "Cardano (ADA)", concept: "Security-focused layer-1 blockchain built on peer-reviewed academic research and formal methods.", tech: "Ouroboros Proof of Stake (PoS) consensus protocol, highly energy-efficient and secure.", tokenomics: "Max supply capped at 45,000,000,000. Remaining supply is allocated for staking rewards and treasury." },
  DOGE: { title: "Dogecoin (DOGE)", concept: "Community-driven cryptocurrency inspired by internet meme culture, used for low-fee transactions.", tech: "Auxiliary Proof of Work (AuxPoW) allowing merge-mining with Litecoin using the Scrypt algorithm.", tokenomics: "Uncapped maximum supply. Exactly 5 Billion new DOGE are minted annually, causing a decaying inflation rate." },
  AVAX: { title: "Avalanche (AVAX)", concept: "Highly scalable smart contract platform supporting custom blockchain networks (Subnets).", tech: "Avalanche Consensus engine. DAG-based, achieving sub-second finality and high throughput.", tokenomics: "Max supply capped at 720,000,000. All transaction fees are permanently burned to reduce supply." },
  DOT: { title: "Polkadot (DOT)", concept: "Sharded multichain network enabling different blockchains to transfer messages and value trustlessly.", tech: "Nominated Proof of Stake (NPoS) consensus connecting multiple parachains to a shared Relay Chain.", tokenomics: "Uncapped maximum supply. Features a dynamic ~10% annual inflation rate to incentivize staking and security." },
  LTC: { title: "Litecoin (LTC)", concept: "Global payment network designed to offer faster transaction confirmations and lower fees than Bitcoin.", tech: "Proof of Work (PoW) consensus utilizing the Scrypt hashing algorithm for hardware accessibility.", tokenomics: "Strictly capped supply of 84,000,000. Undergoes block reward halving events every 4 years." },
  LINK: { title: "Chainlink (LINK)", concept: "Decentralized oracle network connecting real-world data and off-chain APIs to smart contracts.", tech: "ERC-677 utility token on Ethereum. Supports Cross-Chain Interoperability Protocol (CCIP).", tokenomics: "Max supply of 1,000,000,000. Used to compensate Node Operators for retrieving and securing data." },
  TRX: { title: "TRON (TRX)", concept: "High-throughput smart contract blockchain focusing on digital entertainment and content sharing.", tech: "Delegated Proof of Stake (DPoS) consensus managed by 27 Super Representatives elected by voters.", tokenomics: "Uncapped maximum supply. Employs a dynamic resources burn mechanism to regulate inflation." },
  UNI: { title: "Uniswap (UNI)", concept: "Decentralized AMM protocol enabling automated, permissionless trading of crypto assets.", tech: "Automated Market Maker (AMM) liquidity pool model running on Ethereum and EVM-compatible networks.", tokenomics: "Initial supply of 1,000,000,000. UNI holders govern the treasury and protocol fee structures." },
  NEAR: { title: "NEAR Protocol (NEAR)", concept: "User-friendly, sharded layer-1 developer platform designed for cloud computing and dApps.", tech: "Nightshade dynamic sharding architecture coupled with the Doomslug consensus engine.", tokenomics: "Max supply of 1,000,000,000. 70% of all network transaction fees are permanently burned." },
  SUI: { title: "Sui (SUI)", concept: "Layer-1 blockchain built on an object-oriented data model for sub-second transaction finality.", tech: "Move programming language paired with Narwhal and Bullshark DAG-based consensus engine.", tokenomics: "Max supply capped at 10,000,000,000. Used for gas fees, securing the network via staking, and governance." },
  APT: { title: "Aptos (APT)", concept: "Developer-focused layer-1 blockchain designed for safety and high parallel transaction processing.", tech: "Uses the Move language and Block-STM parallel execution engine under a Proof of Stake model.", tokenomics: "No hard cap on supply. Starts with a 7% annual inflation rate, decaying to a terminal 1.5% rate." },
  OP: { title: "Optimism (OP)", concept: "Layer-2 scaling network designed to make Ethereum transactions fast, cheap, and secure.", tech: "Optimistic Rollups framework, batching transactions off-chain and posting security proofs to Ethereum.", tokenomics: "Max supply capped at ~4,294,967,296. Governed by the Optimism Collective for grants and public goods." },
  ARB: { title: "Arbitrum (ARB)", concept: "Ethereum Layer-2 scaling rollup delivering high throughput and low fees for smart contracts.", tech: "Optimistic Rollups protocol incorporating multi-round interactive fraud proofs to secure state.", tokenomics: "Max supply of 10,000,000,000. Governance token enabling community control of the Arbitrum DAO." },
  ATOM: { title: "Cosmos (ATOM)", concept: "An ecosystem of independent, interoperable blockchains, often called the 'Internet of Blockchains'.", tech: "Tendermint BFT consensus and the Inter-Blockchain Communication (IBC) transfer protocol.", tokenomics: "Uncapped maximum supply. Dynamic annual inflation rate (7% to 20%) adjusts to incentivize staking." },
  PEPE: { title: "Pepe (PEPE)", concept: "Decentralized meme coin inspired by the iconic internet character Pepe the Frog.", tech: "Standard ERC-20 token contract running on Ethereum, entirely driven by community sentiment.", tokenomics: "Max supply capped at 420,690,000,000,000. Features burning mechanics to decrease circulating supply." },
  SHIB: { title: "Shiba Inu (SHIB)", concept: "Decentralized, community-led ecosystem featuring a DEX, NFTs, and a Layer-2 network (Shibarium).", tech: "Ethereum-based ERC-20 token integrating with Shibarium L2 scalability chain.", tokenomics: "Initial supply of 999.98 Trillion. Supported by community burning initiatives and companion tokens." },
  FET: { title: "Artificial Superintelligence Alliance (FET)", concept: "Autonomous AI agent network facilitating decentralized machine learning and peer-to-peer data sharing.", tech: "Cosmos-SDK based Proof of Stake (PoS) chain configured to handle AI compute workloads.", tokenomics: "Updated under the Artificial Superintelligence Alliance (ASI) merge. Used for gas fees and agent utility." },
  RENDER: { title: "Render Token (RENDER)", concept: "Decentralized GPU rendering network connecting digital creators with idle GPU computer resources.", tech: "SPL token architecture migrated to Solana. Uses smart rendering tasks confirmation rules.", tokenomics: "Capped maximum supply. Utilizes a Burn-and-Mint Equilibrium (BME) tokenomics model." },
};

/** Turkish summaries; an asset without its own Turkish entry shows the English one. */
const TR: Record<string, Entry> = {
  BTC: {
    title: 'Bitcoin (BTC)',
    concept: 'Eşler arası (P2P) elektronik nakit sistemi. Üçüncü güvenilir kurumlara olan ihtiyacı ortadan kaldırır.',
    tech: 'SHA-256 algoritmalı Proof of Work (PoW) iş kanıtı mutabakat modeli.',
    tokenomics: '21.000.000 adet ile sınırlı maksimum arz. Yaklaşık her 4 yılda bir gerçekleşen yarılanma (Halving) mekanizması.',
  },
};

const QUOTES = ['USDT', 'BUSD', 'USDC', 'TRY', 'FDUSD', 'EUR', 'TUSD'];

/** The symbol with one trailing quote suffix removed, upper-cased. */
export function coinBase(symbol: string): string {
  const upper = String(symbol ?? '').trim().toUpperCase();
  for (const q of QUOTES) {
    if (upper.endsWith(q) && upper.length > q.length) return upper.slice(0, -q.length);
  }
  return upper;
}

/** Every tag removed: anything from "<" to the next ">" or to the end of the text. */
export function stripTags(text: string): string {
  return text.replace(/<[^>]*(>|$)/g, '').trim();
}

function fixedSummary(base: string, language: string): CoinSummary {
  if (language === 'tr') {
    return {
      title: `${base} Token`,
      concept: `${base} için yerel veritabanında doğrulanmış bir Whitepaper özeti bulunmamaktadır. Yanıltıcı bilgi almamak adına, lütfen projenin resmi web sitesi veya CoinGecko/CoinMarketCap üzerindeki orijinal teknik dokümanı (Whitepaper) referans alınız.`,
      tech: 'Doğrulanmış teknik altyapı detayları için lütfen resmi kaynakları inceleyiniz.',
      tokenomics: '',
    };
  }
  return {
    title: `${base} Token`,
    concept: `No verified local whitepaper summary is available for ${base}. To avoid misleading information, please refer to the project's official website or the original Whitepaper on CoinGecko/CoinMarketCap.`,
    tech: 'Please check official sources for verified technical infrastructure details.',
    tokenomics: '',
  };
}

export async function fetchTranslation(text: string, language: string): Promise<string> {
  if (text === '') return '';
  try {
    if (!services.translateBase) return text;
    const url = `${services.translateBase}/translate_a/single?client=gtx&sl=auto&tl=${encodeURIComponent(language)}&dt=t&q=${encodeURIComponent(text)}`;
    const answer = JSON.parse(await services.fetchText(url)) as unknown;
    const segments = Array.isArray(answer) ? answer[0] : undefined;
    if (!Array.isArray(segments)) return text;
    return segments
      .map((s: unknown) => (Array.isArray(s) && typeof s[0] === 'string' ? s[0] : ''))
      .join('')
      .trim();
  } catch (error) {
    console.warn(`Translation to ${language} failed, returning original:`, error);
    return text;
  }
}

function sentences(text: string): string[] {
  return text.split(/(?<=\.)\s+/).filter((s) => s !== '');
}

export async function getCoinDescription(symbol: string, language = 'tr'): Promise<CoinSummary> {
  const base = coinBase(symbol);
  const own = language === 'tr' ? (TR[base] ?? EN[base]) : EN[base];
  if (own) return { ...own };
  try {
    if (!services.coinDataBase) return fixedSummary(base, language);
    const search = JSON.parse(await services.fetchText(`${services.coinDataBase}/api/v3/search?query=${encodeURIComponent(base)}`)) as {
      coins?: { id?: unknown; symbol?: unknown; name?: unknown }[];
    };
    const hit = (Array.isArray(search?.coins) ? search.coins : []).find((c) => typeof c?.symbol === 'string' && c.symbol.toUpperCase() === base);
    if (!hit || typeof hit.id !== 'string') return fixedSummary(base, language);
    const detail = JSON.parse(
      await services.fetchText(
        `${services.coinDataBase}/api/v3/coins/${encodeURIComponent(hit.id)}?localization=true&tickers=false&market_data=false&community_data=false&developer_data=false&sparkline=false`,
      ),
    ) as { name?: unknown; description?: Record<string, unknown>; categories?: unknown };
    const raw = detail?.description?.[language] ?? detail?.description?.en ?? '';
    const description = stripTags(typeof raw === 'string' ? raw : '');
    if (description === '') return fixedSummary(base, language);
    const parts = sentences(description);
    const categories = Array.isArray(detail.categories) ? detail.categories.filter((c): c is string => typeof c === 'string') : [];
    const concept = parts.slice(0, 2).join(' ');
    const tech = parts.length > 2 ? parts.slice(2, 4).join(' ') : categories.slice(0, 2).join(', ') || 'Cryptocurrency';
    const name = typeof detail.name === 'string' && detail.name ? detail.name : typeof hit.name === 'string' && hit.name ? hit.name : base;
    return {
      title: `${name} (${base})`,
      concept: stripTags(await fetchTranslation(concept, language)),
      tech: stripTags(await fetchTranslation(tech, language)),
      tokenomics: '',
    };
  } catch (error) {
    console.warn(`Coin description lookup failed for ${base}:`, error);
    return fixedSummary(base, language);
  }
}
