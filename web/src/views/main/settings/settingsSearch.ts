// The rail's search: which groups and sections remain for a query.
import { SETTINGS_GROUPS, type SettingsSectionId, settingsSection } from "../settingsSections";

export interface RailGroup {
  id: string;
  label: string;
  sections: SettingsSectionId[];
}

export function sectionMatches(id: SettingsSectionId, query: string): boolean {
  const wanted = query.trim().toLowerCase();
  if (wanted === "") return true;
  const { label, keywords } = settingsSection(id);
  return `${label} ${keywords}`.toLowerCase().includes(wanted);
}

// The groups with at least one matching section; "developer" only for developer accounts.
export function matchingGroups(query: string, developer: boolean): RailGroup[] {
  return SETTINGS_GROUPS.map((group) => ({
    ...group,
    sections: group.sections.filter(
      (id) => (developer || id !== "developer") && sectionMatches(id, query),
    ),
  })).filter((group) => group.sections.length > 0);
}

// What Enter in the search field opens: the first section of the first remaining group.
export function firstMatch(query: string, developer: boolean): SettingsSectionId | null {
  return matchingGroups(query, developer)[0]?.sections[0] ?? null;
}
