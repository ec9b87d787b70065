export const label = "studio";
