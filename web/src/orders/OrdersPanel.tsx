// The orders panel as the main page mounts it: the table wired to the panic actions and the
// order dialog.
import { useEffect } from 'react';
import { DeleteDialog, OPEN_DELETE_EVENT } from './DeleteDialog';
import { FuturesOrdersTable, type PanelActions } from './FuturesOrdersTable';
import { OPEN_DIALOG_EVENT, OrderDialog } from './OrderDialog';
import { panicCreate, panicDelete } from './panic';
import { installRemoteCommands } from './remoteCommands';

const panelActions: PanelActions = {
  create: (side, asset, options = {}) => {
    if (side === '') return;
    if (asset === '') void panicCreate(side);
    else
      window.dispatchEvent(
        new CustomEvent(OPEN_DIALOG_EVENT, {
          detail: { symbol: asset, side, price: options.price, showNews: options.fromOccasion === true, freeQuantities: options.freeQuantities },
        }),
      );
  },
  remove: (side, asset) => {
    if (side === '') return;
    if (asset === '') void panicDelete(side);
    else window.dispatchEvent(new CustomEvent(OPEN_DELETE_EVENT, { detail: { symbol: asset, side } }));
  },
};

export function OrdersPanel() {
  useEffect(() => installRemoteCommands(panelActions), []);
  return (
    <>
      <FuturesOrdersTable actions={panelActions} />
      <OrderDialog />
      <DeleteDialog />
    </>
  );
}
