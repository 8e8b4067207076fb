// The provider the card credits, with its attribution page: the product's weather service
// answers in that provider's name, so the credit is fixed here rather than read from the reply.
export const WEATHER_PROVIDER = "Apple Weather";
export const WEATHER_ATTRIBUTION_URL = "https://weatherkit.apple.com/legal-attribution.html";
export const WEATHER_TOOLTIP = `Data from ${WEATHER_PROVIDER} · Approximate location from your network`;
