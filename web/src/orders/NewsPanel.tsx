// The notes and headlines beside the order dialog. Every text from the feed is rendered as
// plain text; a headline opens in the in-app reader only through its checked http(s) link.
import { useEffect, useMemo, useState } from 'react';
import { guardedInvoke } from '../exchange-guards';
import { ageClass, baseAsset, fixedAlerts, loadHeadlines, newsNow, type NewsAlert, type NewsItem } from './news';

export interface NewsPanelProps {
  asset: string | null;
  direction: string;
  showNews: boolean;
  language: string;
}

export function NewsPanel({ asset, direction, showNews, language }: NewsPanelProps) {
  // The headlines are kept with the opening they belong to; a newer opening, or the dialog
  // closing, leaves an older fetch's result unused.
  const key = showNews && asset ? `${baseAsset(asset)}|${direction}` : '';
  const [loaded, setLoaded] = useState<{ key: string; items: NewsItem[] }>({ key: '', items: [] });
  const alerts = useMemo<NewsAlert[]>(() => (showNews && asset ? fixedAlerts(baseAsset(asset), direction) : []), [asset, direction, showNews]);

  useEffect(() => {
    if (key === '') return undefined;
    let current = true;
    void loadHeadlines(key.slice(0, key.indexOf('|'))).then((items) => {
      if (current) setLoaded({ key, items });
    });
    return () => {
      current = false;
    };
  }, [key]);

  const state = { loading: key !== '' && loaded.key !== key, items: loaded.key === key ? loaded.items : [], alerts };
  if (!showNews || !asset) return null;
  const now = newsNow();
  const open = (item: NewsItem): void => {
    if (item.url === '') return;
    void guardedInvoke('open_in_app_browser', { url: item.url, title: item.title, language }).catch(() => undefined);
  };
  return (
    <div className="manual-confirmation-news-panel" aria-label="news">
      {state.loading ? (
        <div className="news-panel-loading">
          <span className="news-spinner" />
          Veriler yükleniyor...
        </div>
      ) : state.alerts.length === 0 && state.items.length === 0 ? (
        <div className="news-panel-empty">Güncel haber/kritik bilgi bulunmuyor.</div>
      ) : (
        <>
          <div className="news-panel-alerts">
            {state.alerts.map((a, i) => (
              <div key={i} className={`news-alert-item alert-${a.type}`}>
                <div className="news-item-meta">
                  <span className="news-item-source">✓ {a.source}</span>
                  <span className="news-item-time">{a.time}</span>
                </div>
                {a.message}
              </div>
            ))}
          </div>
          <div className="news-items-list">
            {state.items.map((item, i) => (
              <div key={i} className="news-item">
                <div className="news-item-meta">
                  <span className="news-item-source">✓ {item.source}</span>
                  <span className={`news-item-time ${ageClass(item, now)}`.trim()}>{item.time}</span>
                </div>
                {item.url !== '' ? (
                  <button type="button" className="news-item-title-link" title={item.title} onClick={() => open(item)}>
                    {item.title}
                  </button>
                ) : (
                  <div className="news-item-title">{item.title}</div>
                )}
              </div>
            ))}
          </div>
        </>
      )}
    </div>
  );
}
