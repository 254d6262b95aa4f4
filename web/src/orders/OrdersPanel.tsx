// The orders panel as the main page mounts it: the table wired to the panic actions.
import { FuturesOrdersTable, type PanelActions } from './FuturesOrdersTable';
import { panicCreate, panicDelete } from './panic';

const panelActions: PanelActions = {
  create: (side, asset) => {
    if (side === '') return;
    if (asset === '') void panicCreate(side);
    else window.dispatchEvent(new CustomEvent('openOrderDialog', { detail: { symbol: asset, side } }));
  },
  remove: (side, asset) => {
    if (side === '') return;
    if (asset === '') void panicDelete(side);
    else window.dispatchEvent(new CustomEvent('openDeleteDialog', { detail: { symbol: asset, side } }));
  },
};

export function OrdersPanel() {
  return <FuturesOrdersTable actions={panelActions} />;
}
