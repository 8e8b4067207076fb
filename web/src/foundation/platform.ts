// The platform names that get_platform_info reports. The Linux desktop offers the same features
// and texts as the Windows build, so every check of the platform goes through this one helper.
export type PlatformName = "windows" | "linux" | (string & {});

export function behavesLikeWindows(platform: PlatformName): boolean {
  return platform === "windows" || platform === "linux";
}
