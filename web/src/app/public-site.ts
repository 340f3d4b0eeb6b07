// The product's public web site, opened by the rail's "Demo & Tours".
export const PUBLIC_SITE_URL = 'https://zamrel.com';
