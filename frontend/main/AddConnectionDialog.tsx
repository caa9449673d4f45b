// Adding an endpoint connection by host and port, with a scan of the usual local ports.
import { useEffect, useRef, useState } from "react";
import { Search } from "lucide-react";
import { errorText } from "../shared/bridge";
import { Button, cx, FieldLabel, TextInput } from "../shared/controls";
import { PanelDialog } from "./PanelDialog";
import { checkLocalEndpoint, scanPortRange, type DetectedInstance } from "../shared/connectionCommands";

export const PORT_ERROR = "Port must be between 1 and 65535";
const SCAN_START = 8000;
const SCAN_END = 8010;
const NOTHING_DETECTED = `No DynamoDB instances detected on ports ${SCAN_START}-${SCAN_END}`;
const SCAN_FAILED = "Scan failed";
const HOST_EMPTY = "Host cannot be empty";
const CONNECT_FAILED = "Connection failed";
export const ADDED_TEXT = "Connection added successfully";
export const notFoundText = (host: string, port: number) => `No DynamoDB instance found at ${host}:${port}`;
export const CLOSE_AFTER_ADD_MS = 600;

/** The port a field's text stands for (its leading digits), or null when out of range. */
export function parsePort(text: string): number | null {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) || n < 1 || n > 65535 ? null : n;
}

const failureText = (e: unknown, fallback: string) => (e === null || e === undefined ? fallback : errorText(e) || fallback);

export function AddConnectionDialog({ isOpen, onClose, addConnection }: { isOpen: boolean; onClose: () => void; addConnection: (name: string, host: string, port: number) => Promise<void> }) {
  const [name, setName] = useState("");
  const [host, setHost] = useState("localhost");
  const [portText, setPortText] = useState("8000");
  const [portError, setPortError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [results, setResults] = useState<DetectedInstance[]>([]);
  const [scanning, setScanning] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [connected, setConnected] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!isOpen) return;
    setName("");
    setHost("localhost");
    setPortText("8000");
    setPortError(null);
    setError(null);
    setResults([]);
    setScanning(false);
    setConnecting(false);
    setConnected(false);
  }, [isOpen]);
  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);

  if (!isOpen) return null;

  const hostBlank = host.trim() === "";
  const onPort = (text: string) => {
    setPortText(text);
    setPortError(parsePort(text) === null ? PORT_ERROR : null);
  };

  const detect = async () => {
    setError(null);
    setResults([]);
    setScanning(true);
    try {
      const found = await scanPortRange(host.trim(), SCAN_START, SCAN_END);
      setResults(found ?? []);
      if (!found || found.length === 0) setError(NOTHING_DETECTED);
    } catch (e) {
      setError(failureText(e, SCAN_FAILED));
    }
    setScanning(false);
  };

  const connect = async () => {
    setError(null);
    const h = host.trim();
    if (h === "") return setError(HOST_EMPTY);
    const port = parsePort(portText);
    if (port === null) return setPortError(PORT_ERROR);
    setConnecting(true);
    try {
      const ok = await checkLocalEndpoint(h, port);
      if (!ok) {
        setError(notFoundText(h, port));
      } else {
        await addConnection(name.trim(), h, port);
        setConnected(true);
        closeTimer.current = setTimeout(onClose, CLOSE_AFTER_ADD_MS);
      }
    } catch (e) {
      setError(failureText(e, CONNECT_FAILED));
    }
    setConnecting(false);
  };

  const invalid = "border-red-500 focus:border-red-500 focus:ring-red-500 dark:border-red-500";
  return (
    <PanelDialog title="Add Connection" onClose={onClose} testId="add-connection-dialog">
      <div className="flex flex-col gap-3">
        <div className="flex flex-col gap-1">
          <FieldLabel htmlFor="add-conn-name">Name</FieldLabel>
          <TextInput id="add-conn-name" placeholder="Optional display name" value={name} onChange={(e) => setName(e.target.value)} />
        </div>
        <div className="flex flex-col gap-1">
          <FieldLabel htmlFor="add-conn-host">Host</FieldLabel>
          <TextInput
            id="add-conn-host"
            placeholder="hostname or IP"
            value={host}
            className={cx(host !== "" && hostBlank && invalid)}
            onChange={(e) => {
              setHost(e.target.value);
              setError(null);
            }}
          />
        </div>
        <div className="flex flex-col gap-1">
          <FieldLabel htmlFor="add-conn-port">Port</FieldLabel>
          <div className="flex items-center gap-2">
            <TextInput id="add-conn-port" type="number" min={1} max={65535} inputMode="numeric" value={portText} className={cx("w-28 [appearance:textfield] [&::-webkit-inner-spin-button]:appearance-none [&::-webkit-outer-spin-button]:appearance-none", portError && invalid)} onChange={(e) => onPort(e.target.value)} />
            <Button inline size="sm" icon={<Search size={14} />} state={scanning ? "loading" : "default"} disabled={hostBlank || connecting} onClick={() => void detect()}>
              Detect
            </Button>
          </div>
          {portError && <p className="text-xs text-red-600 dark:text-red-400">{portError}</p>}
        </div>
        {results.length > 0 && (
          <div className="rounded-md border border-slate-200 dark:border-slate-700">
            <div className="border-b border-slate-200 px-2 py-1 text-xs font-semibold text-slate-500 dark:border-slate-700 dark:text-slate-400">Detected instances</div>
            <ul className="max-h-32 overflow-y-auto py-1" data-testid="detected-instances">
              {results.map((r) => (
                <li key={`${r.host}:${r.port}`}>
                  <button
                    type="button"
                    className="w-full px-2 py-1 text-left text-sm hover:bg-slate-100 dark:hover:bg-slate-700"
                    onClick={() => {
                      setHost(r.host);
                      setPortText(String(r.port));
                      setPortError(null);
                      setError(null);
                    }}
                  >
                    {r.label}
                    <span className="text-slate-400 dark:text-slate-500">:{r.port}</span>
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
        <Button color="green" state={connecting ? "loading" : "default"} disabled={hostBlank || !!portError || connected} onClick={() => void connect()}>
          {connected ? "Connected" : "Connect"}
        </Button>
        {connected && <p className="text-sm text-green-700 dark:text-green-400">{ADDED_TEXT}</p>}
        {!connected && error && <p role="alert" className="text-sm text-red-600 dark:text-red-400">{error}</p>}
      </div>
    </PanelDialog>
  );
}
