// Values the build defines for the front end.
declare const __APP_VERSION__: string;
declare const __ZAMREL_API_URL__: string;

// Extra web-service endpoints a build may define (comma-separated in the second); the shipped build
// defines none.
interface ImportMetaEnv {
  readonly VITE_ZAMREL_FAILOVER_API_URL?: string;
  readonly VITE_ZAMREL_FAILOVER_API_URLS?: string;
}
