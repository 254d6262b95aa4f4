// The orders panel as the main page mounts it: the table wired to the panic actions and the
// order dialog.
import { useEffect } from 'react';
import { DeleteDialog, OPEN_DELETE_EVENT } from './DeleteDialog';
import { followGridPositionsForPanel } from './engineLinks';
import { FuturesOrdersTable, type BackgroundToast, type PanelActions } from './FuturesOrdersTable';
import { OPEN_DIALOG_EVENT, OrderDialog } from './OrderDialog';
import { panicCreate, panicDelete } from './panic';
import { installRemoteCommands } from './remoteCommands';

const panelActions: PanelActions = {
  create: (side, asset, options = {}) => {
    if (side === '') return undefined;
    if (asset === '') return panicCreate(side);
    window.dispatchEvent(
      new CustomEvent(OPEN_DIALOG_EVENT, {
        detail: { symbol: asset, side, price: options.price, showNews: options.fromOccasion === true, freeQuantities: options.freeQuantities },
      }),
    );
    return undefined;
  },
  remove: (side, asset) => {
    if (side === '') return undefined;
    if (asset === '') return panicDelete(side);
    window.dispatchEvent(new CustomEvent(OPEN_DELETE_EVENT, { detail: { symbol: asset, side } }));
    return undefined;
  },
};

export interface OrdersPanelProps {
  /** A chart is expanded: the table takes its narrow form. */
  isExpanded?: boolean;
  /** The standing opportunity signals; they colour the tracked assets' names. */
  bgToasts?: BackgroundToast[];
}

export function OrdersPanel({ isExpanded = false, bgToasts = [] }: OrdersPanelProps) {
  useEffect(() => installRemoteCommands(panelActions), []);
  useEffect(() => followGridPositionsForPanel(), []);
  return (
    <>
      <FuturesOrdersTable actions={panelActions} isExpanded={isExpanded} bgToasts={bgToasts} />
      <OrderDialog />
      <DeleteDialog />
    </>
  );
}
