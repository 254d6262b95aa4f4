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

/** Coin information's own cap over the coin-data and translation reads: requests per window (ms). */
export const COIN_INFO_REQUEST_CAP = [30, 60_000] as const;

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

/** Turkish summaries, one for every asset of the English dictionary. */
const TR: Record<string, Entry> = {
  BTC: {
    title: 'Bitcoin (BTC)',
    concept: 'Eşler arası (P2P) elektronik nakit sistemi. Üçüncü güvenilir kurumlara olan ihtiyacı ortadan kaldırır.',
    tech: 'SHA-256 algoritmalı Proof of Work (PoW) iş kanıtı mutabakat modeli.',
    tokenomics: '21.000.000 adet ile sınırlı maksimum arz. Yaklaşık her 4 yılda bir gerçekleşen yarılanma (Halving) mekanizması.',
  },
  ETH: {
    title: 'Ethereum (ETH)',
    concept: 'Akıllı sözleşmeler ve merkeziyetsiz uygulamalar (dApp) için küresel, Turing-tam bir hesaplama platformu.',
    tech: 'Proof of Stake (PoS) hisse kanıtı mutabakatı. Güvenlik, ETH\'lerini stake eden doğrulayıcılar tarafından sağlanır.',
    tokenomics: 'Sınırsız maksimum arz. EIP-1559, işlem ücretlerinin bir kısmını yakarak deflasyonist baskı oluşturur.',
  },
  SOL: {
    title: 'Solana (SOL)',
    concept: 'Merkeziyetsiz uygulamalar için son derece hızlı, düşük ücretli ve yüksek ölçeklenebilir katman-1 blokzinciri.',
    tech: 'Proof of History (PoH) ile Proof of Stake (PoS) modellerini birleştiren hibrit mutabakat yapısı.',
    tokenomics: '%8 ile başlayıp yıllık %1,5\'e kadar azalan enflasyon. İşlem ücretlerinin %50\'si yakılır.',
  },
  BNB: {
    title: 'BNB (BNB)',
    concept: 'Binance ekosisteminin kullanım tokenı ve BNB Chain ağlarının işlem ücreti (gas) varlığı.',
    tech: 'Seçilmiş doğrulayıcılar ile hızlı blok süreleri sağlayan Proof of Staked Authority (PoSA) mutabakatı.',
    tokenomics: '200 milyon adet maksimum arz. Arzı 100 milyona indirmeyi hedefleyen üç aylık Otomatik Yakım (Auto-Burn) mekanizması.',
  },
  XRP: {
    title: 'Ripple (XRP)',
    concept: 'Finans kuruluşları için gerçek zamanlı küresel takas ve para transferi ağı.',
    tech: 'Geleneksel PoW/PoS yerine Ripple Protokolü Mutabakat Algoritmasını (RPCA) kullanan XRP Ledger.',
    tokenomics: 'Önceden üretilmiş 100.000.000.000 adet arz. İşlem ücretleri kalıcı olarak yakılarak dolaşımdaki arz azaltılır.',
  },
  ADA: {
    title: 'Cardano (ADA)',
    concept: 'Hakemli akademik araştırmalar ve formel yöntemler üzerine kurulu, güvenlik odaklı katman-1 blokzinciri.',
    tech: 'Yüksek enerji verimliliğine sahip ve güvenli Ouroboros Proof of Stake (PoS) mutabakat protokolü.',
    tokenomics: '45.000.000.000 adet ile sınırlı maksimum arz. Kalan arz stake ödülleri ve hazine için ayrılmıştır.',
  },
  DOGE: {
    title: 'Dogecoin (DOGE)',
    concept: 'İnternet mem kültüründen esinlenen, düşük ücretli işlemler için kullanılan topluluk odaklı kripto para.',
    tech: 'Scrypt algoritmasıyla Litecoin ile birleşik madenciliğe (merge-mining) olanak tanıyan Auxiliary Proof of Work (AuxPoW).',
    tokenomics: 'Sınırsız maksimum arz. Her yıl tam olarak 5 milyar yeni DOGE basılır; bu da giderek azalan bir enflasyon oranı doğurur.',
  },
  AVAX: {
    title: 'Avalanche (AVAX)',
    concept: 'Özel blokzinciri ağlarını (Subnet) destekleyen, yüksek ölçeklenebilir akıllı sözleşme platformu.',
    tech: 'Avalanche Mutabakat motoru. DAG tabanlıdır; saniyenin altında kesinlik ve yüksek işlem hacmi sağlar.',
    tokenomics: '720.000.000 adet ile sınırlı maksimum arz. Arzı azaltmak için tüm işlem ücretleri kalıcı olarak yakılır.',
  },
  DOT: {
    title: 'Polkadot (DOT)',
    concept: 'Farklı blokzincirlerinin mesaj ve değeri güven gerektirmeden aktarmasını sağlayan parçalı (sharded) çoklu zincir ağı.',
    tech: 'Birden çok parachain\'i ortak bir Relay Chain\'e bağlayan Nominated Proof of Stake (NPoS) mutabakatı.',
    tokenomics: 'Sınırsız maksimum arz. Stake ve güvenliği teşvik eden, yıllık ~%10 civarında dinamik enflasyon oranı.',
  },
  LTC: {
    title: 'Litecoin (LTC)',
    concept: 'Bitcoin\'e göre daha hızlı işlem onayı ve daha düşük ücret sunmak için tasarlanmış küresel ödeme ağı.',
    tech: 'Donanım erişilebilirliği için Scrypt özet algoritmasını kullanan Proof of Work (PoW) mutabakatı.',
    tokenomics: '84.000.000 adet ile kesin olarak sınırlı arz. Her 4 yılda bir blok ödülü yarılanması gerçekleşir.',
  },
  LINK: {
    title: 'Chainlink (LINK)',
    concept: 'Gerçek dünya verilerini ve zincir dışı API\'leri akıllı sözleşmelere bağlayan merkeziyetsiz oracle ağı.',
    tech: 'Ethereum üzerinde ERC-677 kullanım tokenı. Zincirler Arası Birlikte Çalışabilirlik Protokolünü (CCIP) destekler.',
    tokenomics: '1.000.000.000 adet maksimum arz. Veriyi getiren ve güvenceye alan Düğüm Operatörlerini ödüllendirmekte kullanılır.',
  },
  TRX: {
    title: 'TRON (TRX)',
    concept: 'Dijital eğlence ve içerik paylaşımına odaklanan, yüksek işlem kapasiteli akıllı sözleşme blokzinciri.',
    tech: 'Seçmenlerce belirlenen 27 Süper Temsilci tarafından yönetilen Delegated Proof of Stake (DPoS) mutabakatı.',
    tokenomics: 'Sınırsız maksimum arz. Enflasyonu düzenlemek için dinamik bir kaynak yakım mekanizması kullanır.',
  },
  UNI: {
    title: 'Uniswap (UNI)',
    concept: 'Kripto varlıkların otomatik ve izinsiz alım satımını sağlayan merkeziyetsiz AMM protokolü.',
    tech: 'Ethereum ve EVM uyumlu ağlarda çalışan Otomatik Piyasa Yapıcı (AMM) likidite havuzu modeli.',
    tokenomics: '1.000.000.000 adet başlangıç arzı. UNI sahipleri hazineyi ve protokol ücret yapısını yönetir.',
  },
  NEAR: {
    title: 'NEAR Protocol (NEAR)',
    concept: 'Bulut bilişim ve dApp\'ler için tasarlanmış, kullanıcı dostu ve parçalı (sharded) katman-1 geliştirici platformu.',
    tech: 'Doomslug mutabakat motoruyla birleşen Nightshade dinamik parçalama (sharding) mimarisi.',
    tokenomics: '1.000.000.000 adet maksimum arz. Ağdaki tüm işlem ücretlerinin %70\'i kalıcı olarak yakılır.',
  },
  SUI: {
    title: 'Sui (SUI)',
    concept: 'Saniyenin altında işlem kesinliği için nesne yönelimli veri modeli üzerine kurulu katman-1 blokzinciri.',
    tech: 'Narwhal ve Bullshark DAG tabanlı mutabakat motoruyla eşleşen Move programlama dili.',
    tokenomics: '10.000.000.000 adet ile sınırlı maksimum arz. İşlem ücretleri, stake ile ağ güvenliği ve yönetişim için kullanılır.',
  },
  APT: {
    title: 'Aptos (APT)',
    concept: 'Güvenlik ve yüksek paralel işlem işleme için tasarlanmış, geliştirici odaklı katman-1 blokzinciri.',
    tech: 'Proof of Stake modeli altında Move dilini ve Block-STM paralel yürütme motorunu kullanır.',
    tokenomics: 'Arz için kesin bir üst sınır yoktur. Yıllık %7 enflasyonla başlar ve nihai %1,5 oranına kadar azalır.',
  },
  OP: {
    title: 'Optimism (OP)',
    concept: 'Ethereum işlemlerini hızlı, ucuz ve güvenli kılmak için tasarlanmış katman-2 ölçekleme ağı.',
    tech: 'İşlemleri zincir dışında toplayıp güvenlik kanıtlarını Ethereum\'a yazan Optimistic Rollups çerçevesi.',
    tokenomics: '~4.294.967.296 adet ile sınırlı maksimum arz. Hibeler ve kamu yararı için Optimism Collective tarafından yönetilir.',
  },
  ARB: {
    title: 'Arbitrum (ARB)',
    concept: 'Akıllı sözleşmeler için yüksek işlem hacmi ve düşük ücret sunan Ethereum katman-2 ölçekleme rollup\'ı.',
    tech: 'Durumu güvenceye almak için çok turlu etkileşimli dolandırıcılık kanıtları (fraud proof) içeren Optimistic Rollups protokolü.',
    tokenomics: '10.000.000.000 adet maksimum arz. Arbitrum DAO\'nun topluluk tarafından yönetilmesini sağlayan yönetişim tokenı.',
  },
  ATOM: {
    title: 'Cosmos (ATOM)',
    concept: 'Çoğu zaman \'Blokzincirlerin İnterneti\' olarak anılan, bağımsız ve birlikte çalışabilir blokzincirlerden oluşan bir ekosistem.',
    tech: 'Tendermint BFT mutabakatı ve Blokzincirler Arası İletişim (IBC) aktarım protokolü.',
    tokenomics: 'Sınırsız maksimum arz. Stake\'i teşvik etmek için ayarlanan dinamik yıllık enflasyon oranı (%7 ile %20 arası).',
  },
  PEPE: {
    title: 'Pepe (PEPE)',
    concept: 'İkonik internet karakteri Kurbağa Pepe\'den esinlenen merkeziyetsiz mem coin.',
    tech: 'Tamamen topluluk duyarlılığıyla yön bulan, Ethereum üzerinde çalışan standart ERC-20 token sözleşmesi.',
    tokenomics: '420.690.000.000.000 adet ile sınırlı maksimum arz. Dolaşımdaki arzı azaltmak için yakım mekanizmalarına sahiptir.',
  },
  SHIB: {
    title: 'Shiba Inu (SHIB)',
    concept: 'Bir DEX, NFT\'ler ve bir katman-2 ağı (Shibarium) içeren, merkeziyetsiz ve topluluk öncülüğünde bir ekosistem.',
    tech: 'Shibarium L2 ölçekleme zinciriyle bütünleşen, Ethereum tabanlı ERC-20 tokenı.',
    tokenomics: '999,98 trilyon adet başlangıç arzı. Topluluk yakım girişimleri ve yardımcı tokenlar ile desteklenir.',
  },
  FET: {
    title: 'Artificial Superintelligence Alliance (FET)',
    concept: 'Merkeziyetsiz makine öğrenimini ve eşler arası veri paylaşımını kolaylaştıran otonom yapay zekâ ajan ağı.',
    tech: 'Yapay zekâ hesaplama yüklerini işlemek üzere yapılandırılmış, Cosmos-SDK tabanlı Proof of Stake (PoS) zinciri.',
    tokenomics: 'Artificial Superintelligence Alliance (ASI) birleşmesiyle güncellendi. İşlem ücretleri ve ajan kullanımı için kullanılır.',
  },
  RENDER: {
    title: 'Render Token (RENDER)',
    concept: 'Dijital içerik üreticilerini boştaki GPU bilgisayar kaynaklarıyla buluşturan merkeziyetsiz GPU işleme (rendering) ağı.',
    tech: 'Solana\'ya taşınmış SPL token mimarisi. Akıllı işleme görevleri için onay kuralları kullanır.',
    tokenomics: 'Sınırlı maksimum arz. Yak-ve-Bas Dengesi (Burn-and-Mint Equilibrium, BME) token ekonomisi modelini kullanır.',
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
