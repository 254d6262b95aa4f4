import type { StateCreator } from 'zustand';
import type { AppState } from '../store';

/** One slice of the global store: its members, with the whole store to read and set. */
export type SliceCreator<Slice> = StateCreator<AppState, [], [], Slice>;
