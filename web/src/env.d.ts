// Values the build defines for the front end.
declare const __APP_VERSION__: string;
declare const __ZAMREL_API_URL__: string;
