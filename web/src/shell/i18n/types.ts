export type Language = 'TR' | 'EN' | 'RU' | 'ZN';

export interface TranslationEntry {
  TR: string;
  EN: string;
  RU: string;
  ZN: string;
}
