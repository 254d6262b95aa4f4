// The ladder tooltip of a session's live price cell (the rows come from ladderTooltip.ts).
import { fixedText } from '../shell/exactDecimals';
import { gridDisplayStatus } from './gridMath';
import { LADDER_TOOLTIP_WIDTH, ladderTooltip, type LadderCell, type LadderInputs } from './ladderTooltip';
import type { GridSessionSnapshot } from './types';

export interface LadderTooltipViewProps {
  session: GridSessionSnapshot;
  symbol: string;
  decimals: number;
  inputs: LadderInputs;
  left: number;
  top: number;
}

export function LadderTooltipView({ session, symbol, decimals, inputs, left, top }: LadderTooltipViewProps) {
  const tip = ladderTooltip(session, inputs);
  // A cancelled session lists its manual closing orders, marked as such.
  const manual = gridDisplayStatus(session.status) === 'Cancelled';
  const price = (c: LadderCell | null): string => (c ? fixedText(c.price, decimals) : '');
  const percent = (c: LadderCell | null) => (c ? <span className={c.near ? 'grid-ladder-near closer' : undefined}>{c.percent}%</span> : '');
  return (
    <div className="grid-ladder-tooltip grid-tooltip" role="tooltip" style={{ left, top, width: LADDER_TOOLTIP_WIDTH }}>
      <div className="tooltip-header">
        <div className="grid-ladder-title tooltip-title">
          <span className="lower-price">{tip.lower > 0 ? fixedText(tip.lower, decimals) : '-'}</span>
          <b className="symbol">{symbol.replace(/USDT$/, '')}</b>
          <span className="upper-price">{tip.upper > 0 ? fixedText(tip.upper, decimals) : '-'}</span>
        </div>
      </div>
      <div className="tooltip-content">
        {tip.empty ? (
          <div className="grid-ladder-empty">No manual order defined</div>
        ) : (
          <table className="tooltip-table">
            <thead>
              <tr>
                <th>Buy %</th>
                <th>Buy Price</th>
                <th>Sell Price</th>
                <th>Sell %</th>
              </tr>
            </thead>
            <tbody>
              {tip.rows.map((row, i) => (
                <tr key={i} className={manual ? 'manual-order-row' : undefined}>
                  <td>{percent(row.buy)}</td>
                  <td className={manual && row.buy ? 'grid-ladder-buy buy-price-highlight' : 'grid-ladder-buy'}>{price(row.buy)}</td>
                  <td className={manual && row.sell ? 'grid-ladder-sell sell-price-highlight' : 'grid-ladder-sell'}>{price(row.sell)}</td>
                  <td>{percent(row.sell)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
