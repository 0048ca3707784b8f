// morvane-devsim driven by a RemoteXPC/DTX client written by others (appium-ios-remotexpc), the
// way a new user's tool would meet it: its own lockdown session through devsim's multiplexer,
// service discovery, the hub's capabilities, locations set and cleared, and devsim's records
// showing them. devsim and Morvane share their codec, so this
// client is the one judge of the wire that does not share our mistakes.
//
// Usage: node remotexpc_interop_test.mjs <path to morvane-devsim>
//
// The library reaches services through its tunnel registry, looked up by UDID. We start that
// registry ourselves with its public startTunnelRegistryServer, listing devsim's loopback
// endpoints, and keep its state in a temporary XDG_DATA_HOME so the user's own is never touched.
// Reading the device's UDID needs the library's lower-level RemoteXpcFramedTransport: its public
// discovery returns only the service map. The library finds the multiplexer through
// USBMUXD_SOCKET_ADDRESS, where a path without a colon is a UNIX socket.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { freePort } from '../testkit/free_port.mjs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';

const kLimitMs = 15_000;
const kHubService = 'com.apple.instruments.dtservicehub';
const kLocationService = 'com.apple.instruments.server.services.LocationSimulation';

const devsimPath = process.argv[2];
if (!devsimPath) {
  console.error('usage: node remotexpc_interop_test.mjs <morvane-devsim>');
  process.exit(2);
}

// Set before the library loads: its key store lives under XDG_DATA_HOME.
const stateDir = await mkdtemp(path.join(os.tmpdir(), 'morvane-interop-'));
process.env.XDG_DATA_HOME = stateDir;
const remotexpc = await import('appium-ios-remotexpc');
// Not among the package's exports: reached by its file in the installed package.
const { RemoteXpcFramedTransport } = await import(
  new URL(
    '../../node_modules/appium-ios-remotexpc/build/src/lib/remote-xpc/remote-xpc-framed-transport.js',
    import.meta.url,
  )
);

function withLimit(promise, what, ms = kLimitMs) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

function splitAddress(address) {
  const colon = address.lastIndexOf(':');
  return [address.slice(0, colon), Number(address.slice(colon + 1))];
}

// devsim prints one ready line with its multiplexer and control addresses. The library reaches
// the device's service discovery directly, so devsim's services listen on loopback addresses.
function startDevsim() {
  const usbmux = `UNIX:${path.join(stateDir, 'usbmux.sock')}`;
  const child = spawn(devsimPath, ['-direct', '-usbmux', usbmux], { stdio: ['ignore', 'pipe', 'inherit'] });
  const ready = new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`morvane-devsim ended early (${code})`)));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const m = line.match(/usbmux (\S+) control (http:\/\/\S+?)\/?$/);
      if (m) resolve({ usbmux: m[1], control: m[2] });
    });
  });
  return { child, ready: withLimit(ready, 'morvane-devsim start') };
}

let devsim;
let control;
let device;

async function controlGet(route) {
  const response = await fetch(control + route);
  assert.equal(response.status, 200, `GET ${route}`);
  return response.json();
}

before(async () => {
  devsim = startDevsim();
  const addresses = await devsim.ready;
  control = addresses.control;
  process.env.USBMUXD_SOCKET_ADDRESS = addresses.usbmux;
  const devices = await controlGet('/devices');
  assert.equal(devices.length, 1);
  device = devices[0];
});

after(async () => {
  devsim?.child.kill('SIGTERM');
  await rm(stateDir, { recursive: true, force: true });
});

// The library's default choice: the pair record read from the multiplexer, StartSession with its
// HostID and SystemBUID, then TLS presenting the record's host certificate.
test('the library opens its own lockdown session and reads the version and the battery', async () => {
  const { lockdownService } = await withLimit(remotexpc.createLockdownServiceByUDID(device.udid), 'lockdown session');
  try {
    assert.equal(lockdownService.isTLS, true, 'the session went on in TLS with the host certificate');
    assert.equal(await withLimit(lockdownService.getProductVersion(), 'ProductVersion'), device.product_version);
    const capacity = await withLimit(
      lockdownService.getValue('BatteryCurrentCapacity', 'com.apple.mobile.battery'),
      'battery capacity',
    );
    assert.ok(Number(capacity) >= 0 && Number(capacity) <= 100, `battery capacity ${capacity}`);
  } finally {
    lockdownService.close();
  }
});

test('service discovery reads the UDID and the service map devsim reports', async () => {
  const [host, port] = splitAddress(device.rsd.address);
  const transport = new RemoteXpcFramedTransport([host, port]);
  const handshake = new Promise((resolve, reject) => {
    transport.on('message', (body) => body?.MessageType === 'Handshake' && resolve(body));
    transport.once('error', reject);
  });
  try {
    await transport.connect({ timeoutMs: kLimitMs });
    const body = await withLimit(handshake, 'RSD handshake');
    assert.equal(body.Properties.UniqueDeviceID, device.udid);
  } finally {
    await transport.close();
  }

  const services = await withLimit(remotexpc.discoverServices(device.udid, host, port), 'service discovery');
  const hub = services.find((s) => s.serviceName === kHubService);
  assert.ok(hub, `${kHubService} missing from ${JSON.stringify(services)}`);
  assert.equal(Number(hub.port), splitAddress(device.hub.address)[1]);
});

test('the hub announces its capabilities, takes a location and clears it', async () => {
  const [host, rsdPort] = splitAddress(device.rsd.address);
  const services = await withLimit(remotexpc.discoverServices(device.udid, host, rsdPort), 'service discovery');
  const now = Date.now();
  const registry = await remotexpc.startTunnelRegistryServer(
    {
      tunnels: {
        [device.udid]: {
          udid: device.udid,
          deviceId: 1,
          address: host,
          rsdPort,
          services: remotexpc.servicesToCatalog(services),
          connectionType: 'USB',
          productId: 0,
          createdAt: now,
          lastUpdated: now,
        },
      },
      metadata: { lastUpdated: new Date(now).toISOString(), totalTunnels: 1, activeTunnels: 1 },
    },
    await freePort(),
  );
  let dvt;
  try {
    dvt = await withLimit(remotexpc.Services.startDVTService(device.udid), 'hub connection');
    // devsim means 0 for compression: the client must read 0, not some other object of the archive.
    assert.deepEqual(dvt.dvtService.getSupportedIdentifiers(), {
      [kLocationService]: 1,
      'com.apple.private.DTXBlockCompression': 0,
      'com.apple.private.DTXConnection': 1,
    });

    await withLimit(dvt.locationSimulation.set({ latitude: 48.8584, longitude: 2.2945 }), 'set location');
    // The library archives a whole number as an integer object, not a real.
    await withLimit(dvt.locationSimulation.set({ latitude: 48, longitude: 2 }), 'set whole-number location');
    await withLimit(dvt.locationSimulation.clear(), 'clear location');

    const locations = await controlGet(`/devices/${device.udid}/locations?count=2&wait_ms=${kLimitMs}`);
    assert.equal(locations.length, 2);
    assert.deepEqual(
      locations.map((l) => [l.lat, l.lon]),
      [
        [48.8584, 2.2945],
        [48, 2],
      ],
    );
    const stops = await controlGet(`/devices/${device.udid}/stops?count=1&wait_ms=${kLimitMs}`);
    assert.equal(stops.length, 1);
    assert.ok(stops[0].at >= locations[1].at);
  } finally {
    await dvt?.dvtService.close();
    await registry.stop();
  }
});
