// Notes and headlines shown beside the order dialog. The fixed notes are built here and are
// labelled as built-in notes without clock times, so they never pass for live news. Headlines
// come from a news search feed whose base address (scheme, host, port) is a setting; with none
// set no outside request is made. The feed is outside input: its size, item count and text
// lengths are bounded, only http(s) links are kept, and everything is later rendered as text.
import { defineSlots } from '../shell/slots';

export interface NewsAlert {
  type: 'info' | 'warning';
  message: string;
  source: string;
  time: string;
}

export interface NewsItem {
  title: string;
  source: string;
  time: string;
  url: string;
  rawDate: string;
  publishedAt: number;
}

export interface NewsServices {
  /** Base address of the news search service, e.g. "https://news.example:443"; empty for none. */
  newsBase: string;
  fetchText: (url: string) => Promise<string>;
  now: () => number;
}

export const NEWS_BASE_KEY = 'newsSearchBase';
export const MAX_FEED_CHARS = 512 * 1024;
export const MAX_FEED_ITEMS = 200;
export const MAX_TITLE_CHARS = 300;
export const MAX_SOURCE_CHARS = 80;
export const MAX_URL_CHARS = 2048;
export const HEADLINES_SHOWN = 6;
/** The news search's own cap: requests per window (ms); it never waits at the exchange's guards. */
export const NEWS_REQUEST_CAP = [12, 60_000] as const;
export const BUILT_IN_LABEL = 'Yerleşik not';
const NO_TIME = '-';
const HOUR_MS = 3_600_000;

function storedBase(): string {
  try {
    return window.localStorage.getItem(NEWS_BASE_KEY) ?? '';
  } catch {
    return '';
  }
}

export const newsSlots = defineSlots<NewsServices>('news', {
  newsBase: true,
  fetchText: true,
  now: true,
});
const services: NewsServices = newsSlots.use;

export function baseAsset(symbol: string): string {
  return symbol.toUpperCase().trim().replace(/USDT$/, '');
}

const FIXED: Record<string, [string, string, string]> = {
  BTC: [
    'Arz Notu: BTC arzı 21 milyon adetle sınırlıdır; borsa giriş ve çıkış hacimlerini güncel kaynaklardan takip edin.',
    'Akış Uyarısı: Büyük cüzdanlardan borsalara yüksek tutarlı BTC transferleri kısa vadeli satış baskısı yaratabilir.',
    'Ağ Notu: Hash oranı ve madenci hareketleri BTC ağının sağlığı için izlenmesi gereken göstergelerdir.',
  ],
  ETH: [
    'Arz Notu: ETH arzı işlem ücretlerinin bir kısmının yakılmasıyla değişkenlik gösterir; güncel arz verisini doğrulayın.',
    'Akış Uyarısı: Stake çekim kuyruğundaki artışlar ETH üzerinde satış baskısına yol açabilir.',
    'Ağ Notu: Katman 2 ağlarındaki etkinlik ETH ağ ücretlerini ve talebini doğrudan etkiler.',
  ],
  SOL: [
    'Kilit Açılımı Uyarısı: SOL için planlanan token kilit açılımları dolaşımdaki arzı artırabilir; takvimi resmi kaynaklardan doğrulayın.',
    'Ağ Notu: SOL ağındaki işlem sayısı ve kesinti geçmişi ağ güvenilirliğinin göstergeleridir.',
    'Teşvik Notu: SOL ekosistemindeki teşvik programları kısa süreli talep artışları yaratabilir.',
  ],
  BNB: [
    'Arz Notu: BNB düzenli yakım programıyla arzını azaltmayı hedefler; son yakım tutarını resmi kaynaklardan doğrulayın.',
    'Akış Uyarısı: Borsa rezervlerindeki ani BNB değişimleri fiyat oynaklığını artırabilir.',
    'Ağ Notu: BNB Chain üzerindeki işlem hacmi ve aktif adres sayısı talebin göstergeleridir.',
  ],
  WLD: [
    'Arz Notu: WLD dolaşımdaki arzı toplam arzın küçük bir bölümüdür; dağıtım takvimini takip edin.',
    'Kilit Açılımı Uyarısı: WLD için düzenli token kilit açılımları dolaşımdaki arzı artırarak satış baskısı yaratabilir.',
    'Teşvik Notu: WLD kullanıcı teşvik programları yeni token dağıtımları anlamına gelir.',
  ],
};
// Which of the three notes of an asset is a warning.
const WARNING_AT: Record<string, number> = { BTC: 1, ETH: 1, BNB: 1, WLD: 1, SOL: 0 };

/** The fixed notes of the asset for the dialog's direction, built locally and never fetched. */
export function fixedAlerts(base: string, direction: string): NewsAlert[] {
  const note = (type: NewsAlert['type'], message: string): NewsAlert => ({ type, message, source: BUILT_IN_LABEL, time: NO_TIME });
  const fixed = FIXED[base];
  const out: NewsAlert[] = fixed
    ? fixed.map((message, i) => note(i === WARNING_AT[base] ? 'warning' : 'info', message))
    : [
        note(
          'info',
          `Veri Uyarısı: ${base} için yerel veritabanında doğrulanmış bir on-chain alarmı veya kilit açılım takvimi bulunmamaktadır. Güncel verileri doğrulamak için resmi kaynakları kullanmanız önerilir.`,
        ),
      ];
  const buying = direction === 'BUY' || direction === 'ALIŞ';
  out.push(
    buying
      ? note('info', `Likidite Analizi: ${base} için limit alış emir yerleşim aralığı, derinlik ve likidite durumuna göre işlem hacmini desteklemektedir.`)
      : note('warning', 'Likidite Risk Analizi: Vadeli piyasalarda açık pozisyon büyüklüğü (Open Interest) yüksek seviyelerde, volatilite riski mevcut.'),
  );
  return out;
}

export function feedUrl(newsBase: string, base: string): string | null {
  const trimmed = newsBase.trim().replace(/\/+$/, '');
  if (!/^https?:\/\/[^/?#\s]+$/i.test(trimmed)) return null;
  return `${trimmed}/rss/search?q=${encodeURIComponent(base)}+crypto&hl=en-US&gl=US&ceid=US:en`;
}

const two = (n: number): string => String(n).padStart(2, '0');

/** day.month.year hours:minutes in local time. */
export function formatNewsDate(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function bounded(text: string, max: number): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  return flat.length > max ? `${flat.slice(0, max - 1)}…` : flat;
}

function safeLink(raw: string): string {
  const link = raw.trim();
  if (link.length > MAX_URL_CHARS) return '';
  try {
    const u = new URL(link);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : '';
  } catch {
    return '';
  }
}

/** Splits "headline - Source": the last part names the source; without a separator the whole text is both. */
export function splitTitle(raw: string): { title: string; source: string } {
  const parts = raw.split(' - ');
  if (parts.length < 2) return { title: raw, source: raw === '' ? 'GoogleNews' : raw };
  const source = (parts.pop() as string).trim();
  return { title: parts.join(' - '), source: source === '' ? 'GoogleNews' : source };
}

/** The newest headlines of an RSS text; throws when the text is not a feed. */
export function parseFeed(xml: string): NewsItem[] {
  if (xml.length > MAX_FEED_CHARS) throw new Error('feed too large');
  const doc = new DOMParser().parseFromString(xml, 'text/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) throw new Error('feed unreadable');
  const nodes = Array.from(doc.getElementsByTagName('item')).slice(0, MAX_FEED_ITEMS);
  const items = nodes.map((node): NewsItem => {
    const text = (tag: string): string => node.getElementsByTagName(tag)[0]?.textContent ?? '';
    const { title, source } = splitTitle(bounded(text('title'), MAX_TITLE_CHARS));
    const rawDate = bounded(text('pubDate'), 64);
    const published = Date.parse(rawDate);
    const valid = Number.isFinite(published);
    return {
      title,
      source: bounded(source, MAX_SOURCE_CHARS),
      url: safeLink(text('link')),
      rawDate,
      publishedAt: valid ? published : 0,
      time: valid ? formatNewsDate(published) : rawDate,
    };
  });
  return items.sort((a, b) => b.publishedAt - a.publishedAt).slice(0, HEADLINES_SHOWN);
}

export function placeholderItems(base: string): NewsItem[] {
  const item = (title: string, source: string): NewsItem => ({ title, source, time: NO_TIME, url: '', rawDate: '', publishedAt: 0 });
  return [
    item(`${base} için şu anda güncel bir haber beslemesi yüklenemedi.`, 'Sistem'),
    item('Güncel haberleri CoinDesk, CoinMarketCap ve CoinGecko gibi platformlardan takip edebilirsiniz.', 'Bilgi'),
  ];
}

/** The headline time's colour class by age; placeholders and undated items have none. */
export function ageClass(item: NewsItem, now: number): string {
  if (item.time === NO_TIME) return '';
  const age = now - item.publishedAt;
  if (age > 72 * HOUR_MS) return 'news-time-red';
  if (age > 24 * HOUR_MS) return 'news-time-yellow';
  return 'news-time-green';
}

/** The headlines for the asset; a missing setting, failed fetch or unreadable feed gives the placeholders. */
export async function loadHeadlines(base: string): Promise<NewsItem[]> {
  const url = feedUrl(services.newsBase || storedBase(), base);
  if (url === null) return placeholderItems(base);
  try {
    const items = parseFeed(String(await services.fetchText(url)));
    return items.length > 0 ? items : placeholderItems(base);
  } catch (error) {
    console.warn('News feed could not be read:', error instanceof Error ? error.message : 'unknown error');
    return placeholderItems(base);
  }
}

export function newsNow(): number {
  return services.now();
}
