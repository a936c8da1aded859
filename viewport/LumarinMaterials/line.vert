#version 120
// Extrudes a line vertex across the screen towards its tangent point: the tangent is a
// neighbour on the line (or its mirror), so the perpendicular side follows its sign.
uniform mat4 worldViewProj;
uniform vec4 viewportSize;
uniform float thickness;
uniform float scaleWithDistance;
attribute vec3 tangent;
void main() {
    vec4 p = worldViewProj * gl_Vertex;
    vec4 t = worldViewProj * vec4(tangent, 1.0);
    vec2 ps = p.xy / max(abs(p.w), 1e-6);
    vec2 ts = t.xy / max(abs(t.w), 1e-6);
    vec2 dir = (ts - ps) * viewportSize.xy;
    float len = length(dir);
    dir = len > 0.0 ? dir / len : vec2(1.0, 0.0);
    vec2 normal = vec2(-dir.y, dir.x);
    float width = thickness;
    if (scaleWithDistance > 0.5) width = thickness / max(p.w, 1.0);
    vec2 offset = normal * width / viewportSize.xy;
    gl_Position = vec4(p.xy + offset * p.w, p.z, p.w);
    gl_FrontColor = gl_Color;
}
