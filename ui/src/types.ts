// Records exchanged with the native half, as the interface reads them.

export interface Profile {
  name: string;
  email: string;
}

export interface Session {
  signed_in: boolean;
  mode: string;
  os: string;
  arch: string;
  api_url: string;
  launcher_version: string;
  profile: Profile | null;
}

export type Theme = 'system' | 'light' | 'dark';
export type Channel = 'stable' | 'beta' | 'dev';

export interface Settings {
  theme: Theme;
  language: string;
  install_dir: string;
  auto_update: boolean;
  notifications: boolean;
  channel: Channel;
  launch_at_login: boolean;
  run_in_background: boolean;
  check_interval_hours: number;
  // Keep the replaced version of a product for going back; absent means on.
  keep_previous?: boolean;
}

export interface Platform {
  os: string;
  arch: string[];
}

export interface Release {
  version: string;
  channel: string;
  published_at: string | number | null;
  size_bytes: number;
  changelog: string;
}

export interface ReleaseNote {
  version: string;
  channel: string;
  published_at: string | number | null;
  notes: string;
}

export interface Variant {
  name: string;
  description: string;
}

export interface Product {
  id: string;
  name: string;
  tagline: string;
  description: string;
  accent: string;
  icon_url: string;
  images: string[];
  features: string[];
  platforms: Platform[];
  variants: Variant[];
  release: Release | null;
  history: ReleaseNote[];
  // Passed on unchanged to detection.
  install: unknown;
  data: unknown;
}

export interface Support {
  email: string;
  web: string;
}

// The version an update replaced, kept on disk so that going back needs no download.
export interface KeptVersion {
  version: string;
  channel: string;
}

export interface Installed {
  version: string;
  installed_at: number | null;
  last_launched_at: number | null;
  install_dir: string;
  intact: boolean;
  kept: KeptVersion | null;
  // Automatic updates pass a held product by.
  held: boolean;
}

export type InstalledMap = Record<string, Installed>;

export type Phase =
  | 'resolving'
  | 'downloading'
  | 'verifying'
  | 'installing'
  | 'done'
  | 'error'
  | 'cancelled';

export interface Progress {
  product_id: string;
  phase: Phase;
  received: number;
  total: number;
  message: string;
}

export interface LauncherUpdate {
  version: string;
  notes: string;
}

export type ProductAction =
  | 'launch'
  | 'install'
  | 'update'
  | 'repair'
  | 'uninstall'
  | 'rollback'
  | 'install_version';

export interface ActOptions {
  deleteData?: boolean;
  auto?: boolean;
  // The release of "install_version".
  version?: string;
}

// Work on a product that holds its other actions back: an action, or checking its files.
export type ProductWork = ProductAction | 'verify';

// The installed files that differ from the installed version's signed file list, as paths
// relative to the install directory.
export interface VerifyResult {
  missing: string[];
  changed: string[];
  extra: string[];
}

// The signed catalog is past its expiry: still used, but it may be an old one replayed.
export interface StaleCatalog {
  // RFC 3339 time, or null when the reply names none.
  expires_at: string | null;
}

export interface DeepLink {
  action: string;
  id: string;
}

export type ScreenId =
  | 'home'
  | 'products'
  | 'app'
  | 'store'
  | 'news'
  | 'updates'
  | 'account'
  | 'support'
  | 'settings';
