// Whether the position-mode question (the hedge-mode dialog) is asked. The application root opens
// the dialog after its own check at login; the order engine asks through here whenever it finds
// the futures account in one-way mode (keys saved after the login, keys loaded, before its first
// order), and the dialog shows while either asks.
import { create } from 'zustand';

interface PositionModeQuestionState {
  asked: boolean;
}

export const usePositionModeQuestion = create<PositionModeQuestionState>(() => ({ asked: false }));

export function askPositionModeQuestion(): void {
  if (!usePositionModeQuestion.getState().asked) usePositionModeQuestion.setState({ asked: true });
}

export function dismissPositionModeQuestion(): void {
  if (usePositionModeQuestion.getState().asked) usePositionModeQuestion.setState({ asked: false });
}
