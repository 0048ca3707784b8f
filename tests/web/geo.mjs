// Distances and directions between [lon, lat] points on the earth's sphere, for the tests that
// follow the device on the map.

const RAD = Math.PI / 180;

export function metres([lon1, lat1], [lon2, lat2]) {
  const a = Math.sin(((lat2 - lat1) * RAD) / 2) ** 2 + Math.cos(lat1 * RAD) * Math.cos(lat2 * RAD) * Math.sin(((lon2 - lon1) * RAD) / 2) ** 2;
  return 2 * 6371000 * Math.asin(Math.sqrt(a));
}

// The heading from one point to another: degrees from north, clockwise, in [0, 360).
export function headingTo([lon1, lat1], [lon2, lat2]) {
  const y = Math.sin((lon2 - lon1) * RAD) * Math.cos(lat2 * RAD);
  const x = Math.cos(lat1 * RAD) * Math.sin(lat2 * RAD) - Math.sin(lat1 * RAD) * Math.cos(lat2 * RAD) * Math.cos((lon2 - lon1) * RAD);
  return (Math.atan2(y, x) / RAD + 360) % 360;
}

// How far apart two headings are, in degrees (0..180).
export const turnBetween = (a, b) => Math.abs(((a - b + 540) % 360) - 180);
