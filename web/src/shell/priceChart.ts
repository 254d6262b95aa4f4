// Every price chart of the page is made here. The chart library formats dates with the system's
// locale unless told otherwise, and a system locale that is no valid tag (as "C") makes the
// formatting throw and leaves the chart blank; so a chart gets a fixed locale unless it names one.
import { createChart, type ChartOptions, type DeepPartial, type IChartApi } from 'lightweight-charts';

export const DEFAULT_CHART_LOCALE = 'en-US';

export function createPriceChart(container: HTMLElement, options: DeepPartial<ChartOptions> = {}): IChartApi {
  return createChart(container, { ...options, localization: { locale: DEFAULT_CHART_LOCALE, ...options.localization } });
}
