// The application shell's commands and events.
import { call, on } from "./connection";
import type * as core from "./coreTypes.generated";

export type ChromeTheme = "dark" | "highContrast";

export type PlatformInfo = core.PlatformInfo;
export type PermissionStatus = core.PermissionStatus;
export type VisualizerLayout = core.VisualizerLayout;

export interface SettingChanged {
  key: string;
  value: unknown;
}

export const getPlatformInfo = () => call("get_platform_info");
export const getPlatformPermissionsStatus = () => call("get_platform_permissions_status");
export const requestPlatformPermission = (permissionId: string) =>
  call("request_platform_permission", { permissionId });
export const getHomeAppIcon = (name: string) => call<string | null>("get_home_app_icon", { name });
export const syncNativeWindowChrome = (chromeTheme: ChromeTheme) =>
  call<null>("sync_native_window_chrome", { chromeTheme, transparency: 1 });
export const setVisualizerInteractive = (interactive: boolean) =>
  call<null>("set_visualizer_interactive", { interactive });
export const visualizerLayout = () => call("visualizer_layout");
export const visualizerNotchBusy = (busy: boolean) => call<null>("visualizer_notch_busy", { busy });
export const openSettingsWindow = () => call<null>("open_settings_window");
export const resizeTrayPopover = (width: number, height: number) =>
  call<null>("resize_tray_popover", { width, height });
export const quitApp = () => call<null>("quit_app");
export const speedTestVpnActive = () => call<boolean>("speed_test_vpn_active");
export const closePermissionGuide = (returnToSondrel: boolean) =>
  call<null>("close_permission_guide", { returnToSondrel });
export const systemSettingsOpen = () => call<boolean>("system_settings_open");

export const onVisualizerLayout = (handler: (layout: VisualizerLayout) => void) =>
  on("visualizer-layout", handler);
export const onDevLog = (handler: (line: string) => void) => on("dev-log", handler);
export const onSettingChanged = (handler: (change: SettingChanged) => void) =>
  on("setting-changed", handler);
